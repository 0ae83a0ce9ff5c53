// What the driver sends to log in and out, checked on a server that records every request.

#include <json/json.h>

#include <atomic>
#include <chrono>

#include "support/capture_server.h"
#include "support/dm_fixture.h"

using namespace ztest;

namespace {

// The login values the tests share. The password, token and session id are long, distinctive
// strings because SecretsNeverReachTheLog searches the whole log for them, and a short common word
// would match unrelated text.
constexpr const char *kUser = "alice";
constexpr const char *kPassword = "Pw-Distinct-42";
constexpr const char *kToken = "TOKEN-abc123XYZ";
constexpr const char *kSessionId = "SESSION-987zyx";

// Each test starts a CaptureServer with a handler that plays the service, points a fresh DSN at it
// with use_server(), connects through the Driver Manager, then checks server.requests() and the
// diagnostic records. The link between the steps is dsn_: connect() uses whichever DSN was written
// last, so use_server() has to come first.
class ConnectProtocol : public DmTest {
 protected:
  // The server must already be running, since its port goes into the DSN. LogLevel is TRACE
  // because some tests look for driver messages in the log file.
  void use_server(CaptureServer &server, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> keys = {
        {"ServerName", "127.0.0.1"}, {"ServerPort", std::to_string(server.port())},
        {"UseSSL", "false"},         {"ClientId", "client-7"},
        {"Consumer", "odbc"},        {"LogPath", config().log_path()},
        {"LogLevel", "TRACE"},
    };
    // Assignment through operator[] lets an extra key replace a default of the same name as well
    // as add a new one; insert() would keep the default.
    for (const auto &kv : extra) keys[kv.first] = kv.second;
    // A new name each time: the installer library caches odbc.ini by its modification time,
    // so a section rewritten within the same second would still be read with its old values.
    dsn_ = "cap" + std::to_string(++dsn_count_);
    config().add_dsn(dsn_, keys);
  }
  SQLRETURN connect(SQLHDBC dbc, const std::string &password = kPassword) {
    // The strings made by W() are temporaries that live until the end of this full expression, so
    // the pointers stay valid for the whole call. Storing a c_str() in a variable first would
    // leave it dangling.
    return SQLConnectW(dbc, (SQLWCHAR *)W(dsn_).c_str(), SQL_NTS, (SQLWCHAR *)W(kUser).c_str(),
                       SQL_NTS, (SQLWCHAR *)W(password).c_str(), SQL_NTS);
  }
  std::vector<DiagRecord> records(SQLHDBC dbc) { return diag_records(SQL_HANDLE_DBC, dbc); }
  std::string log_text() { return config().read_file(config().log_path()); }
  std::string dsn_ = "cap";
  // Incremented before use, so the generated names are cap1, cap2 and so on. Plain "cap", the
  // initial dsn_, stays free for the test that writes its own section.
  int dsn_count_ = 0;
};

// Plays the gateway: a POST gets the token, and another method, such as the logout's DELETE, gets
// the default response.
CannedResponse gateway_ok(const CapturedRequest &req, const std::string &hint = "") {
  CannedResponse res;
  if (req.method == "POST") {
    res.body = std::string("{\"access_token\":\"") + kToken + "\",\"token_type\":\"bearer\"}";
    // Without a hint the header is left out altogether, not sent with an empty value.
    if (!hint.empty()) res.headers.push_back({"Zorvel-Apigw-PreferredApiEntry", hint});
  }
  return res;
}

}  // namespace

TEST_F(ConnectProtocol, GatewayLoginSendsDriverHeadersAndFollowsTheHint) {
  CaptureServer server([](const CapturedRequest &req) { return gateway_ok(req, "localhost"); });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);  // ends the kept session
  // The handle was freed by hand just above, so it must not remain in the fixture's list. The
  // other tests that free their own connection do the same.
  dbcs.clear();

  // Read only after the handle is freed, because the logout is not sent before that. The size is
  // asserted first, as reqs[1] would otherwise index past the end.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const CapturedRequest &login = reqs[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.path, "/api/oauth2/token");
  EXPECT_EQ(login.query, "client_id=client-7&consumer=odbc&api=connect");
  EXPECT_EQ(login.header("user-agent"), "ZorvelODBC/2.1.5-RELEASE");
  EXPECT_EQ(login.header("accept"), "application/json");
  EXPECT_EQ(login.header("accept-charset"), "utf-8");
  EXPECT_EQ(login.header("content-type"), "application/json");
  EXPECT_FALSE(login.has_header("authorization"));
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(login.body, body));
  EXPECT_EQ(body["username"].asString(), kUser);
  EXPECT_EQ(body["password"].asString(), kPassword);
  // Exactly two members: the login body carries the user name and password and nothing else.
  EXPECT_EQ(body.size(), 2u);

  // The hint renamed the host of every later request; logout deletes the token.
  const CapturedRequest &logout = reqs[1];
  EXPECT_EQ(logout.method, "DELETE");
  EXPECT_EQ(logout.path, std::string("/api/oauth2/token/") + kToken);
  EXPECT_EQ(logout.query, "client_id=client-7&api=connect");
  EXPECT_EQ(logout.header("host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(logout.header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_FALSE(logout.has_header("content-type"));
}

// A hint is the start of a URL: its scheme, host and port are taken as given, and the
// configured port is kept only when the hint names none. The session's later requests (here
// the logout) go to the entry it names.
TEST_F(ConnectProtocol, AHintWithAPortSendsTheSessionThere) {
  CaptureServer entry([](const CapturedRequest &req) { return gateway_ok(req); });
  const std::string entry_port = std::to_string(entry.port());
  struct Case {
    std::string hint;
    bool at_entry;  // the logout reaches the entry server (else the gateway itself)
    // The Host header expected at the entry server. It is empty for the last case, whose expected
    // value needs the port of a gateway that is started only inside the loop.
    std::string host;
  } cases[] = {
      {"http://localhost:" + entry_port, true, "localhost:" + entry_port},
      {"localhost:" + entry_port + "/", true, "localhost:" + entry_port},
      {"HTTP://127.0.0.1:" + entry_port, true, "127.0.0.1:" + entry_port},
      {"localhost", false, ""},  // no port: the configured one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hint);
    // One entry server serves all the cases and its list keeps growing, so each case is measured
    // against the count before it. After three logouts have arrived there, the "localhost" case
    // must leave the count at 3.
    const size_t entry_before = entry.requests().size();
    CaptureServer gateway([&c](const CapturedRequest &req) { return gateway_ok(req, c.hint); });
    use_server(gateway);
    SQLHDBC dbc = alloc_dbc();
    ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);  // the logout
    dbcs.clear();
    const auto at_gateway = gateway.requests();
    const auto at_entry = entry.requests();
    // The login goes to the gateway in each case. A hint with a port moves the logout away and
    // leaves 1 request here; "localhost" alone keeps both here, making 2.
    ASSERT_EQ(at_gateway.size(), c.at_entry ? 1u : 2u);
    ASSERT_EQ(at_entry.size(), entry_before + (c.at_entry ? 1u : 0u));
    if (c.at_entry) {
      EXPECT_EQ(at_entry.back().method, "DELETE");
      EXPECT_EQ(at_entry.back().path, std::string("/api/oauth2/token/") + kToken);
      EXPECT_EQ(at_entry.back().header("host"), c.host);
    } else {
      EXPECT_EQ(at_gateway.back().header("host"), "localhost:" + std::to_string(gateway.port()));
    }
  }
}

// A hint that is not [http[s]://]host[:port][/] is refused before anything goes there.
TEST_F(ConnectProtocol, AHintThatIsNoEntryRefusesTheLogin) {
  // Each hint breaks one part of the form: user information, port 0, a port above 65535, a colon
  // with no port, a foreign scheme, and a path after the host.
  for (const char *hint :
       {"https://user@host:1", "host:0", "host:65536", "host:", "ftp://host", "host/path"}) {
    SCOPED_TRACE(hint);
    CaptureServer gateway([hint](const CapturedRequest &req) { return gateway_ok(req, hint); });
    use_server(gateway);
    SQLHDBC dbc = alloc_dbc();
    // EXPECT, not ASSERT, so that one failing hint still frees its handle and the remaining hints
    // are tried.
    EXPECT_EQ(connect(dbc), SQL_ERROR);
    EXPECT_NE(diag_text(SQL_HANDLE_DBC, dbc).find("preferred entry that is not a host name"),
              std::string::npos)
        << diag_text(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(gateway.requests().size(), 1u);  // the login only
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbcs.clear();
  }
}

// The service forgot the session: the driver logs in again exactly as it did the first time,
// without the token the service no longer knows.
TEST_F(ConnectProtocol, TheRenewalLoginIsLikeTheFirst) {
  // Atomic because the server's handler increments it while the test's own thread is inside a
  // driver call, and the test reads it afterwards.
  std::atomic<int> logins{0};
  // The exchange runs in steps: login 1 returns TOKEN-1, the statement's POST gets 401 while
  // logins is 1, the driver logs in again and gets TOKEN-2, and the repeated statement gets 500.
  // That last answer is why SQLExecDirectW is expected to fail.
  CaptureServer server([&](const CapturedRequest &req) {
    CannedResponse res;
    if (req.method == "POST" && req.path == "/api/oauth2/token") {
      res.body = "{\"access_token\":\"TOKEN-" + std::to_string(++logins) + "\"}";
    } else if (req.method == "POST" && logins == 1) {
      res.status = 401;  // the first session is forgotten
    } else if (req.method == "POST") {
      res.status = 500;  // nothing further is needed of the repeated request
    }
    return res;
  });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT 1").c_str(), SQL_NTS), SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(logins, 2);
  std::vector<CapturedRequest> login_requests;
  for (const CapturedRequest &req : server.requests()) {
    // The statement's own POSTs are recorded too, so only those to the token path are compared.
    if (req.method == "POST" && req.path == "/api/oauth2/token") login_requests.push_back(req);
  }
  ASSERT_EQ(login_requests.size(), 2u);
  EXPECT_EQ(login_requests[1].query, login_requests[0].query);
  EXPECT_EQ(login_requests[1].body, login_requests[0].body);
  for (const char *name : {"authorization", "content-type", "accept", "user-agent"}) {
    // Presence is compared apart from the value, so a header that is missing once and empty the
    // other time still counts as a difference.
    EXPECT_EQ(login_requests[1].has_header(name), login_requests[0].has_header(name)) << name;
    EXPECT_EQ(login_requests[1].header(name), login_requests[0].header(name)) << name;
  }
  // The equality checks above would also pass if both logins carried the header, so its absence is
  // checked separately.
  EXPECT_FALSE(login_requests[1].has_header("authorization"))
      << login_requests[1].header("authorization");
}

// The body holds a usable access_token, so the status alone causes the refusal. With the gateway
// bypassed, 201 is the status of a successful login.
TEST_F(ConnectProtocol, GatewayAnswering201IsRefused) {
  CaptureServer server([](const CapturedRequest &) {
    return CannedResponse{201, "{\"access_token\":\"x\"}"};
  });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "08001")) << diag_text(SQL_HANDLE_DBC, dbc);
  EXPECT_NE(diag_text(SQL_HANDLE_DBC, dbc)
                .find("Expected HTTP status 200 \"OK\" to the login, but got 201 \"Created\" "
                      "instead."),
            std::string::npos)
      << diag_text(SQL_HANDLE_DBC, dbc);
}

// Without the gateway there is no token in a body: the last segment of Location is the session id,
// which the logout then uses both in its path and as its bearer token.
TEST_F(ConnectProtocol, BypassLoginTakesTheSessionFromLocation) {
  CaptureServer server([](const CapturedRequest &req) {
    CannedResponse res;
    if (req.method == "POST") {
      res.status = 201;
      // Lower case on purpose of the check: header names are case-insensitive in HTTP, and the
      // next test spells the same header "Location".
      res.headers.push_back({"location", std::string("/connect/v1/sessions/") + kSessionId});
    }
    return res;
  });
  use_server(server, {{"BypassApiGateway", "true"}});
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbcs.clear();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/connect/v1/authentication");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].path, std::string("/connect/v1/sessions/") + kSessionId);
  EXPECT_EQ(reqs[1].header("authorization"), std::string("Bearer ") + kSessionId);
}

// The status is 201, as in a successful bypass login, so only the number of Location headers is
// wrong. With 2 they also differ, "/s/0" and "/s/1", and neither may be picked.
TEST_F(ConnectProtocol, BypassLoginNeedsExactlyOneLocation) {
  for (int locations : {0, 2}) {
    CaptureServer server([locations](const CapturedRequest &) {
      CannedResponse res{201, ""};
      for (int i = 0; i < locations; ++i)
        res.headers.push_back({"Location", "/s/" + std::to_string(i)});
      return res;
    });
    use_server(server, {{"BypassApiGateway", "true"}});
    SQLHDBC dbc = alloc_dbc();
    EXPECT_EQ(connect(dbc), SQL_ERROR) << locations;
    EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "08001")) << diag_text(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbcs.clear();
  }
}

TEST_F(ConnectProtocol, ServerErrorsAreRetriedAndReported) {
  int calls = 0;
  CaptureServer server([&calls](const CapturedRequest &req) {
    // The method is tested first, so only POSTs are counted. Calls 1 and 2 get 503, and the third
    // falls through to the normal login answer.
    if (req.method == "POST" && ++calls <= 2) return CannedResponse{503, "busy"};
    return gateway_ok(req);
  });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  auto start = std::chrono::steady_clock::now();
  // The login succeeds in the end, but the records of the two failed attempts remain, hence
  // SQL_SUCCESS_WITH_INFO.
  ASSERT_EQ(connect(dbc), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_DBC, dbc);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The two pauses add up to 15 seconds; the bound leaves half a second of tolerance.
  EXPECT_GE(seconds, 14.5);  // pauses of 5 and 10 seconds
  // All three are logins: the connection is still open, so no logout has been sent yet.
  EXPECT_EQ(server.requests().size(), 3u);
  auto recs = records(dbc);
  ASSERT_EQ(recs.size(), 2u) << diag_text(SQL_HANDLE_DBC, dbc);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(recs[i].sqlstate, "08S01");
    EXPECT_NE(recs[i].message.find("non-2xx status value of 503 (attempt " + std::to_string(i + 1) +
                                   ")."),
              std::string::npos)
        << recs[i].message;
  }
}

TEST_F(ConnectProtocol, ClientErrorsAreNotRetried) {
  CaptureServer server([](const CapturedRequest &) { return CannedResponse{404, "no"}; });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_ERROR);
  EXPECT_EQ(server.requests().size(), 1u);
  auto recs = records(dbc);
  // The records of the HTTP exchange come first, with the server's body "no" quoted in the first,
  // and the overall login failure, 08001, comes last.
  ASSERT_EQ(recs.size(), 3u) << diag_text(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(recs[0].sqlstate, "08S01");
  EXPECT_NE(recs[0].message.find("refused the request: HTTP 404 \"Not Found\": no"),
            std::string::npos)
      << recs[0].message;
  EXPECT_EQ(recs[1].sqlstate, "08S01");
  EXPECT_EQ(recs[2].sqlstate, "08001");
  EXPECT_NE(recs[2].message.find("[Zorvel][KYVO-ODBC] Authentication failed"), std::string::npos);
}

// Nothing listening: no attempt after the first could mend it, so the connect fails at once,
// and the first record an application sees names the place, the cause and what to check.
TEST_F(ConnectProtocol, RefusedConnectionFailsAtOnceNamingThePlace) {
  // Declared outside the block so that the port number outlives the server that held it.
  int port = 0;
  {
    CaptureServer gone([](const CapturedRequest &) { return CannedResponse{}; });
    port = gone.port();
  }  // nobody listens there any more
  // Written by hand because use_server() needs a running server. The section is named "cap" to
  // match the initial dsn_, which connect() uses here.
  config().add_dsn("cap", {{"ServerName", "127.0.0.1"},
                           {"ServerPort", std::to_string(port)},
                           {"UseSSL", "false"},
                           {"LogPath", config().log_path()}});
  SQLHDBC dbc = alloc_dbc();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(connect(dbc), SQL_ERROR);
  // A retried login pauses 5 seconds before its second attempt, so even one retry would break this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const auto records = diag_records(SQL_HANDLE_DBC, dbc);
  ASSERT_FALSE(records.empty());
  const std::string &first = records[0].message;
  EXPECT_EQ(records[0].sqlstate, "08S01");
  EXPECT_NE(first.find("Nothing accepted the connection at 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("ServerName and ServerPort"), std::string::npos) << first;
  const std::string text = diag_text(SQL_HANDLE_DBC, dbc);
  EXPECT_NE(text.find("(attempt 1)"), std::string::npos) << text;
  EXPECT_EQ(text.find("(attempt 2)"), std::string::npos) << text;
}

TEST_F(ConnectProtocol, SlowLoginEndsWithTheOperationTimeout) {
  CaptureServer server([](const CapturedRequest &req) {
    CannedResponse res = gateway_ok(req);
    // Twice the 2-second login timeout set below, so the driver gives up before the answer
    // arrives.
    res.delay_ms = 4000;
    return res;
  });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  // Set before connecting, since it governs the login. The number itself is passed in the pointer
  // argument, not the address of a variable.
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)2, 0), SQL_SUCCESS);
  ASSERT_EQ(connect(dbc), SQL_ERROR);
  std::string text = diag_text(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "HYT00")) << text;
  EXPECT_NE(text.find("HTTP operation timed out (timeout was 2 seconds)"), std::string::npos)
      << text;
}

// Takes the secrets through three logins: SQLConnectW, a connection string, and a login that
// bypasses the gateway. The log level is TRACE and TraceLibCurl is on, so the log is at its most
// talkative where a secret could slip in.
TEST_F(ConnectProtocol, SecretsNeverReachTheLog) {
  CaptureServer gateway([](const CapturedRequest &req) { return gateway_ok(req); });
  use_server(gateway, {{"TraceLibCurl", "true"}});
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  SQLWCHAR out[512];
  SQLSMALLINT out_len = 0;
  SQLDisconnect(dbc);
  // Here the password travels inside a longer string, so logging that string whole would expose
  // it.
  std::string in = "DSN=" + dsn_ + ";UID=" + kUser + ";PWD=" + kPassword;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, out,
                                              512, &out_len, SQL_DRIVER_NOPROMPT)));
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbcs.clear();

  CaptureServer direct([](const CapturedRequest &req) {
    CannedResponse res;
    if (req.method == "POST") {
      res.status = 201;
      res.headers.push_back({"Location", std::string("/connect/v1/sessions/") + kSessionId});
    }
    return res;
  });
  // A new DSN with the same LogPath, so the single search at the end covers this login as well as
  // the two before it.
  use_server(direct, {{"BypassApiGateway", "true"}, {"TraceLibCurl", "true"}});
  dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbcs.clear();

  std::string log = log_text();
  // Shows that the log was really written, and with the detail in question; an empty file would
  // pass the search for secrets below.
  ASSERT_NE(log.find("Established new KYVO session ID"), std::string::npos);
  EXPECT_NE(log.find("do_http() to URL"), std::string::npos);
  for (const char *secret : {kPassword, kToken, kSessionId}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log";
  }
}

TEST_F(ConnectProtocol, SessionUrlLongerThanItsBufferFailsTheLogin) {
  // The gateway's hint becomes the server name of the session URL "http://<host>:<port>",
  // which must fit in 199 characters.
  const std::string host(190, 'h');
  CaptureServer server([&host](const CapturedRequest &req) { return gateway_ok(req, host); });
  use_server(server);
  SQLHDBC dbc = alloc_dbc();
  EXPECT_EQ(connect(dbc), SQL_ERROR);
  auto recs = records(dbc);
  ASSERT_EQ(recs.size(), 1u) << diag_text(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(recs[0].sqlstate, "08001");
  EXPECT_NE(recs[0].message.find("[Zorvel][KYVO-ODBC] Session URL was too long for buffer"),
            std::string::npos)
      << recs[0].message;
  // The 200 bytes in the message are the 199 usable characters plus the terminating null.
  EXPECT_NE(log_text().find("but buffer is only 200 bytes; truncation occurred."),
            std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);  // the login only
}
