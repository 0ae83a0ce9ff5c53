// TLS against an HTTPS kyvo-local with a certificate made by the test, and traffic carried by
// real proxies (tinyproxy for HTTP, microsocks for SOCKS5) on loopback.

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include "support/child_process.h"
#include "support/dm_fixture.h"
#include "support/kyvo_local.h"

using namespace ztest;

namespace {

// Runs the driver's connects against a kyvo-local that each test starts for itself, with or
// without TLS. The order is fixed: `service` must be set first, by start_service or by the test,
// because add_dsn reads its port and connect reads its user and password. Then add_dsn writes the
// DSN, and connect or SQLDriverConnectW opens it. Results are read from the diagnostic records,
// the driver's log and the service's request counts.
class ConnectTransport : public DmTest {
 protected:
  // Returns void because ASSERT_EQ can only be used in a function that returns nothing. Extra
  // arguments go to the service's options unchanged.
  void start_service(bool tls, std::vector<std::string> extra_args = {}) {
    KyvoOptions options;
    options.extra_args = std::move(extra_args);
    if (tls) {
      std::string dir = config().dir();
      options.tls_cert = dir + "/cert.pem";
      options.tls_key = dir + "/key.pem";
      // -x509 makes the certificate self-signed, so no CA store vouches for it, and -nodes leaves
      // the key without a passphrase. The file names are fixed, so a second call in one test
      // overwrites the first pair.
      std::string cmd =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
          "-keyout '" +
          options.tls_key + "' -out '" + options.tls_cert + "' >/dev/null 2>&1";
      ASSERT_EQ(run_command(cmd), 0);
    }
    // Assigning here destroys the KyvoLocal of an earlier call, but only after the new one is
    // constructed; tests that restart the service therefore stop the old one first.
    service = std::make_unique<KyvoLocal>(options);
    service->start();
  }
  // The installer library caches odbc.ini by its modification time, so a test that needs
  // other settings writes another DSN rather than rewriting one within the same second.
  void add_dsn(std::map<std::string, std::string> extra, const std::string &name = "t") {
    std::map<std::string, std::string> keys = {{"ServerName", "127.0.0.1"},
                                               {"ServerPort", std::to_string(service->port())},
                                               {"LogPath", config().log_path()},
                                               {"LogLevel", "INFO"}};
    // The caller's keys are applied last, so they replace a default of the same name: an extra
    // LogLevel would win over INFO.
    for (const auto &kv : extra) keys[kv.first] = kv.second;
    config().add_dsn(name, keys);
  }
  SQLRETURN connect(SQLHDBC dbc, const std::string &dsn = "t") {
    // The strings made by W() live until the end of the full expression, so their pointers stay
    // valid for the whole call. User and password are passed here because add_dsn writes neither
    // by default.
    return SQLConnectW(dbc, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS,
                       (SQLWCHAR *)W(service->options().user).c_str(), SQL_NTS,
                       (SQLWCHAR *)W(service->options().password).c_str(), SQL_NTS);
  }
  // Reads the file again at each call, so the result covers what was logged up to that moment.
  std::string log() { return config().read_file(config().log_path()); }
  std::unique_ptr<KyvoLocal> service;
};

}  // namespace

TEST_F(ConnectTransport, SelfSignedCertificateIsRefusedWhenVerifying) {
  start_service(true);
  add_dsn({{"UseSSL", "true"}, {"SSLVersion", "tls1.2"}});  // SSLVerifyServer at its default
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_ERROR);
  std::string text = diag_text(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "08S01")) << text;
  // 60 is libcurl's CURLE_PEER_FAILED_VERIFICATION, which separates a refused certificate from
  // other transport failures.
  EXPECT_NE(text.find("libcurl reported error 60"), std::string::npos) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  // The handshake fails before any HTTP request is sent, so the credentials never reach the
  // service.
  EXPECT_EQ(service->request_count("POST", "/api/oauth2/token"), 0);
}

TEST_F(ConnectTransport, TlsVersionsConnectWhenVerificationIsOff) {
  start_service(true);
  // The two spellings differ in case on purpose: the log check after the loop expects the TLS1.3
  // value in lower case.
  for (const char *version : {"tls1.2", "TLS1.3"}) {
    std::string dsn = std::string("t-") + version;
    add_dsn({{"UseSSL", "true"}, {"SSLVersion", version}, {"SSLVerifyServer", "false"}}, dsn);
    SQLHDBC dbc = alloc_dbc();
    EXPECT_EQ(connect(dbc, dsn), SQL_SUCCESS) << version << ": " << diag_text(SQL_HANDLE_DBC, dbc);
    SQLDisconnect(dbc);
  }
  EXPECT_NE(log().find("UseSSL = true, SSLVersion = tls1.3"), std::string::npos);
  // One token request for each of the two logins.
  EXPECT_EQ(service->request_count("POST", "/api/oauth2/token", 2), 2);
}

TEST_F(ConnectTransport, EmptySslVersionIsTheDefault) {
  start_service(true);
  add_dsn({{"UseSSL", "true"}, {"SSLVerifyServer", "false"}, {"SSLVersion", "tls1.2"}});
  SQLHDBC dbc = alloc_dbc();
  // An empty value is the key left out: the DSN's version applies, as over every key.
  std::string in = "DSN=t;UID=" + service->options().user + ";PWD=" + service->options().password +
                   ";SSLVersion=";
  // The null buffer and zero length mean that no output connection string is wanted.
  EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << diag_text(SQL_HANDLE_DBC, dbc);
  // The connection string leaves the version blank, so tls1.2 in the log can only have come from
  // the DSN.
  EXPECT_NE(log().find("SSLVersion = tls1.2"), std::string::npos) << log();
  SQLDisconnect(dbc);
  // Empty in the DSN and in the string: the driver's default, over HTTPS.
  add_dsn({{"UseSSL", "true"}, {"SSLVerifyServer", "false"}, {"SSLVersion", ""}}, "t-empty");
  SQLHDBC empty = alloc_dbc();
  in = "DSN=t-empty;UID=" + service->options().user + ";PWD=" + service->options().password +
       ";SSLVersion=";
  EXPECT_EQ(SQLDriverConnectW(empty, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, nullptr, 0,
                              nullptr, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << diag_text(SQL_HANDLE_DBC, empty);
  // The first connect used tls1.2, so this entry belongs to the second one, where neither source
  // gives a version.
  EXPECT_NE(log().find("SSLVersion = tls1.0"), std::string::npos) << log();
}

TEST_F(ConnectTransport, HttpProxyCarriesTheTraffic) {
  start_service(false);
  // tinyproxy may drop to another user: give it a directory it can write.
  std::string dir = config().dir() + "/tinyproxy";
  mkdir(dir.c_str(), 0777);
  // mkdir's mode is reduced by the umask: with 022, 0777 becomes 0755, which another user could
  // not write to. chmod is not subject to it.
  chmod(dir.c_str(), 0777);
  int port = free_loopback_port();
  {
    // The inner block closes the stream, so the configuration is completely on disk before
    // tinyproxy reads it.
    std::ofstream conf(dir + "/tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << dir
         << "/tinyproxy.log\"\nLogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\n";
  }
  // -d keeps tinyproxy in the foreground, so the child started here is the proxy itself and not a
  // parent that exits at once.
  ChildProcess proxy({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/out.txt");
  ASSERT_TRUE(wait_for_port(port));
  // Plain HTTP matters for the log check below: a proxy sees the full URL of such a request, while
  // HTTPS would go through a CONNECT tunnel that shows just host and port.
  add_dsn({{"UseSSL", "false"},
           {"ProxyHost", "127.0.0.1"},
           {"ProxyPort", std::to_string(port)},
           {"ProxyType", "HTTP"}});
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  std::string proxy_log = config().read_file(dir + "/tinyproxy.log");
  EXPECT_NE(proxy_log.find("POST http://127.0.0.1:" + std::to_string(service->port()) +
                           "/api/oauth2/token"),
            std::string::npos)
      << proxy_log;
}

TEST_F(ConnectTransport, SocksProxyCarriesTheTraffic) {
  start_service(false);
  int port = free_loopback_port();
  auto proxy = std::make_unique<ChildProcess>(
      std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(wait_for_port(port));
  add_dsn({{"UseSSL", "false"},
           {"ProxyHost", "127.0.0.1"},
           {"ProxyPort", std::to_string(port)},
           {"ProxyType", "socks5"}});
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
  SQLDisconnect(dbc);
  // microsocks keeps no log; without it the same settings cannot reach the service at all.
  proxy->stop();
  SQLHDBC again = alloc_dbc();
  // The login timeout has to be set before connecting; it limits the attempt through the stopped
  // proxy to 3 seconds.
  ASSERT_EQ(SQLSetConnectAttrW(again, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)3, 0), SQL_SUCCESS);
  EXPECT_EQ(connect(again), SQL_ERROR);
  EXPECT_NE(diag_text(SQL_HANDLE_DBC, again).find("libcurl reported error"), std::string::npos)
      << diag_text(SQL_HANDLE_DBC, again);
  // The count stays at the first login's one request: the second connect did not fall back to
  // reaching the service directly.
  EXPECT_EQ(service->request_count("POST", "/api/oauth2/token", 1), 1);
}

// A private CA: kyvo-local over HTTPS with a certificate that CA signed. The system's store does
// not know the CA; SSLCAFile (a PEM bundle) or SSLCAPath (a hashed directory), from the DSN or the
// connection string, make the driver trust it, and only it.
TEST_F(ConnectTransport, PrivateCaIsTrustedThroughSslCaFileOrSslCaPath) {
  const std::string dir = config().dir();
  const std::string ca = dir + "/ca.pem", other_ca = dir + "/other-ca.pem", ca_dir = dir + "/cas";
  KyvoOptions options;
  options.tls_cert = dir + "/server.pem";
  options.tls_key = dir + "/server.key";
  {
    // Verification stays on in this test, so the certificate must also match the address connected
    // to; this extension names 127.0.0.1. The block closes the file before openssl reads it.
    std::ofstream ext(dir + "/san.ext");
    ext << "subjectAltName=IP:127.0.0.1\n";
  }
  const std::string q = " >/dev/null 2>&1";
  // The order matters: both CAs first, then the server's key and signing request, then the
  // certificate signed by the first CA. The other CA signs nothing. openssl rehash adds the
  // hash-named links by which OpenSSL finds a CA in a directory.
  for (const std::string &cmd :
       {"openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=zodbc test CA' -keyout '" +
            dir + "/ca.key' -out '" + ca + "'" + q,
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=another CA' -keyout '" + dir +
            "/other.key' -out '" + other_ca + "'" + q,
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout '" + options.tls_key +
            "' -out '" + dir + "/server.csr'" + q,
        "openssl x509 -req -days 1 -in '" + dir + "/server.csr' -CA '" + ca + "' -CAkey '" + dir +
            "/ca.key' -CAcreateserial -extfile '" + dir + "/san.ext' -out '" + options.tls_cert +
            "'" + q,
        "mkdir -p '" + ca_dir + "' && cp '" + ca + "' '" + ca_dir + "/' && openssl rehash '" +
            ca_dir + "'" + q}) {
    ASSERT_EQ(run_command(cmd), 0) << cmd;
  }
  // start_service is not used, as with TLS it would make a self-signed certificate instead of the
  // CA-signed one.
  service = std::make_unique<KyvoLocal>(options);
  service->start();

  struct Case {
    const char *dsn;
    std::map<std::string, std::string> dsn_keys;
    std::string in_string;  // added to the connection string
    bool connects;
    // Null in the cases that connect; the loop moves on before strlen would read it.
    const char *first_words;  // of the first record when it does not connect
  } cases[] = {
      {"ca-none", {}, "", false, "The service's certificate is not trusted"},
      {"ca-file", {{"SSLCAFile", ca}}, "", true, nullptr},
      {"ca-string", {}, ";SSLCAFile=" + ca, true, nullptr},
      {"ca-path", {{"SSLCAPath", ca_dir}}, "", true, nullptr},
      {"ca-other",
       {{"SSLCAFile", other_ca}},
       "",
       false,
       "The service's certificate is not trusted"},
      {"ca-missing", {{"SSLCAFile", dir + "/nope.pem"}}, "", false, "The CA certificates"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dsn);
    std::map<std::string, std::string> keys = c.dsn_keys;
    keys["UseSSL"] = "true";
    keys["SSLVersion"] = "tls1.2";
    add_dsn(keys, c.dsn);
    SQLHDBC dbc = alloc_dbc();
    const std::string in = std::string("DSN=") + c.dsn + ";UID=" + service->options().user +
                           ";PWD=" + service->options().password + c.in_string;
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS,
                                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (c.connects) {
      // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a warning record does not fail the
      // case.
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag_text(SQL_HANDLE_DBC, dbc);
      SQLDisconnect(dbc);
      continue;
    }
    EXPECT_EQ(rc, SQL_ERROR);
    const auto records = diag_records(SQL_HANDLE_DBC, dbc);
    ASSERT_FALSE(records.empty());
    const std::string &first = records[0].message;
    const std::string prefix = "[Zorvel][KYVO-ODBC] ";
    ASSERT_NE(first.find(prefix), std::string::npos) << first;
    // Compares the text right after the prefix, wherever the prefix starts. With the prefix at 0,
    // its 20 characters put the comparison at 20, and strlen limits it to the expected words, so
    // the rest of the message is free.
    EXPECT_EQ(
        first.compare(first.find(prefix) + prefix.size(), strlen(c.first_words), c.first_words), 0)
        << first;
    // Holds for each refused case, even ca-none, where no CA key was set: the message must point
    // to the key that would help.
    EXPECT_NE(records[0].message.find("SSLCAFile"), std::string::npos) << records[0].message;
  }
  // Three cases connect (ca-file, ca-string, ca-path) with one token request each; the refused
  // ones add none.
  EXPECT_EQ(service->request_count("POST", "/api/oauth2/token", 3), 3);
}

// The wrong scheme for the port, either way round: the first record says which key to change.
TEST_F(ConnectTransport, WrongSchemeForThePortNamesUseSsl) {
  struct Case {
    const char *dsn;
    bool service_tls;
    const char *use_ssl;
    const char *hint;
  } cases[] = {
      {"https-to-http", false, "true", "UseSSL=false"},
      {"http-to-https", true, "false", "UseSSL=true"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dsn);
    // Null in the first round; later it still holds the previous case's service.
    if (service) service->stop();
    start_service(c.service_tls);
    // With verification off, the self-signed certificate cannot be the cause of a failure, which
    // leaves the scheme.
    add_dsn({{"UseSSL", c.use_ssl}, {"SSLVersion", "tls1.2"}, {"SSLVerifyServer", "false"}}, c.dsn);
    SQLHDBC dbc = alloc_dbc();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(dbc, c.dsn), SQL_ERROR);
    // The mismatch has to be recognised quickly and not waited out until some timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const auto records = diag_records(SQL_HANDLE_DBC, dbc);
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records[0].message.find(c.hint), std::string::npos) << records[0].message;
    // The record must also name the host and port that were tried, not just the key.
    EXPECT_NE(records[0].message.find("127.0.0.1:" + std::to_string(service->port())),
              std::string::npos)
        << records[0].message;
  }
}

// The gateway's preferred entry in the form kyvo-local names it, "https://localhost:PORT": its
// scheme, host and port are taken as given, so the statements after the login go there too. An
// entry that would take the token from HTTPS to plain HTTP refuses the login.
TEST_F(ConnectTransport, APreferredEntryWithSchemeAndPortCarriesTheSession) {
  struct Case {
    const char *dsn;
    // The test passes {port} on literally, since the port is read from the service only once it
    // exists.
    const char *entry;
    bool connects;
  } cases[] = {
      {"entry-https", "https://localhost:{port}", true},
      {"entry-plain", "http://localhost:{port}", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    if (service) service->stop();
    start_service(true, {"--preferred-api-entry", c.entry});
    add_dsn({{"UseSSL", "true"}, {"SSLVersion", "tls1.2"}, {"SSLVerifyServer", "false"}}, c.dsn);
    SQLHDBC dbc = alloc_dbc();
    if (!c.connects) {
      EXPECT_EQ(connect(dbc, c.dsn), SQL_ERROR);
      const auto records = diag_records(SQL_HANDLE_DBC, dbc);
      ASSERT_FALSE(records.empty());
      // Both cases use the same DSN settings, so the refusal comes from the entry's http scheme
      // alone.
      EXPECT_NE(records[0].message.find("plain HTTP while UseSSL is on"), std::string::npos)
          << records[0].message;
      continue;
    }
    ASSERT_EQ(connect(dbc, c.dsn), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // A successful login alone would not show that the entry is usable; a statement and its
    // fetched value do.
    ASSERT_EQ(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT 42").c_str(), SQL_NTS), SQL_SUCCESS)
        << diag_text(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    SQLINTEGER value = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 42);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
}
