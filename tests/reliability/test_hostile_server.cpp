// The driver against a service that speaks the protocol and then misbehaves (the scriptable
// hostile server of tests/support): answers without end, stalls, trickles and values that would
// reach a header or a URL. Each case ends in bounded time with a record that says what went
// wrong, and nothing the service sent is passed on into a request.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/dm_fixture.h"
#include "support/hostile_server.h"

namespace {

using ztest::HostileRequest;
using ztest::HostileScript;
using ztest::HostileServer;
using ztest::W;

// What the application does; the step named is the one the case times and checks (the three
// releases: everything from closing the cursor to the freed connection, which a service that
// stops answering may hold up by one release's time limit, not one per release).
enum class Step { kConnect, kQuery, kCloseCursor, kFreeStatement, kFreeConnection, kCommit };

struct HostileCase {
  const char *name;
  Step step;
  const char *method;     // the request that misbehaves: method and a part of its path ("$" at
  const char *path_part;  // the end: the path ends there)
  HostileScript script;
  const char *sqlstate;            // of the first record of the step; "" when the step may succeed
  std::vector<std::string> words;  // in the first record
  double max_seconds;
  std::map<std::string, std::string> dsn_keys;
  const char *never_sent = "";  // text no later request may carry
  const char *body_part = "";   // the request that misbehaves also carries this in its body
  const char *then_sent = "";   // the start of a request that must still follow ("METHOD path")
};

void PrintTo(const HostileCase &c, std::ostream *os) {
  *os << c.name;
}

// 64 kB of text, so that a stream of them takes few system calls.
std::string block_of(const std::string &unit) {
  std::string out;
  while (out.size() < 65536) out += unit;
  return out;
}

std::string head_without_length() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
}

// A page answer (status 200, with its length) of the given rows and a schema of `columns`
// LONG columns after them, as the service writes it.
HostileScript page_answer(const std::string &rows, std::size_t columns,
                          const std::string &total = "1") {
  std::string schema;
  for (std::size_t i = 0; i < columns; ++i)
    schema += std::string(i == 0 ? "" : ",") + R"({"name":"c)" + std::to_string(i) +
              R"(","dataType":{"type":"LONG"}})";
  return HostileScript::answer(200, R"({"data":{"rows":[)" + rows + R"(],"totalRows":)" + total +
                                        R"(,"schema":{"columns":[)" + schema + "]}}}");
}

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases;
  // Answers that disagree with their schema or with what was asked: refused at the first row
  // that does, whatever the rest would cost.
  cases.push_back({"a page of one column whose row goes on in empty arrays",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   HostileScript()
                       .send(head_without_length() + "{\"data\":{\"rows\":[[1")
                       .repeat(block_of(",[]"), 32)
                       .send(R"(]],"totalRows":1,"schema":{"columns":[{"name":"a",)"
                             R"("dataType":{"type":"LONG"}}]}}})")
                       .close(),
                   "08S01",
                   {"row 1 has more than 32767 values"},
                   5.0,
                   {}});
  cases.push_back({"rows with fewer values than the first row",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   page_answer("[1,2],[3]", 2, "2"),
                   "08S01",
                   {"row 2 has 1 values, fewer than the 2 of the page's first row"},
                   2.0,
                   {}});
  cases.push_back({"rows with more values than the schema has columns",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   page_answer("[1,[],[]]", 1),
                   "08S01",
                   {"the schema has 1 columns but the rows have 3 values"},
                   2.0,
                   {}});
  cases.push_back({"more rows than asked for",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   page_answer("[1],[2],[3]", 1, "3"),
                   "08S01",
                   {"more rows than the 2 asked for"},
                   2.0,
                   {{"QueryBatchSize", "2"}}});
  cases.push_back({"a schema of 100000 columns",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   page_answer("", 100000, "0"),
                   "08S01",
                   {"the schema has 100000 columns, more than the 32767 a result may have"},
                   5.0,
                   {}});
  cases.push_back(
      {"70000 parameter markers",
       Step::kQuery,
       "POST",
       "/zdbc/prepared$",
       HostileScript::answer(200, R"({"data":{"rows":[[0,"OK","PREPARE","1",0,{"preparedId":"p1",)"
                                  R"("commandType":0,"positionalParameterCount":70000}]],)"
                                  R"("totalRows":1}})"),
       "HY000",
       {"70000 parameter markers", "32767"},
       2.0,
       {}});
  cases.push_back({"a page announcing 10^12 bytes and streaming",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   HostileScript()
                       .send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: 1000000000000\r\n\r\n{\"data\":{\"rows\":[")
                       .repeat(block_of("[1],"), 4000),
                   "08S01",
                   {"limit of 67108864 bytes", "PageLimitMB"},
                   5.0,
                   {}});
  cases.push_back({"a giant page without a length",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   HostileScript()
                       .send(head_without_length() + "{\"data\":{\"rows\":[")
                       .repeat(block_of("[1],"), 4000),
                   "08S01",
                   {"limit of 67108864 bytes", "this page of rows"},
                   10.0,
                   {}});
  cases.push_back({"a giant page against a lower PageLimitMB",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   HostileScript()
                       .send(head_without_length() + "{\"data\":{\"rows\":[")
                       .repeat(block_of("[1],"), 4000),
                   "08S01",
                   {"limit of 4194304 bytes"},
                   5.0,
                   {{"PageLimitMB", "4"}}});
  cases.push_back({"a login answer streaming",
                   Step::kConnect,
                   "POST",
                   "/oauth2/token",
                   HostileScript()
                       .send(head_without_length() + "{\"access_token\":\"")
                       .repeat(block_of("abcdefgh"), 4000),
                   "08S01",
                   {"limit of 1048576 bytes", "login answer"},
                   5.0,
                   {}});
  cases.push_back({"a prepare answer streaming",
                   Step::kQuery,
                   "POST",
                   "/zdbc/prepared$",
                   HostileScript()
                       .send(head_without_length() + "{\"data\":{\"rows\":[[0,\"")
                       .repeat(block_of("abcdefgh"), 4000),
                   "08S01",
                   {"limit of 16777216 bytes"},
                   5.0,
                   {}});
  cases.push_back({"a login answer with endless header lines",
                   Step::kConnect,
                   "POST",
                   "/oauth2/token",
                   HostileScript()
                       .send("HTTP/1.1 200 OK\r\n")
                       .repeat("X-Filler: " + std::string(1000, 'x') + "\r\n", 100000),
                   "08S01",
                   {"262144 bytes"},
                   5.0,
                   {}});
  cases.push_back(
      {"a trickling login with a login time-out of 0",
       Step::kConnect,
       "POST",
       "/oauth2/token",
       HostileScript().trickle(
           "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n{\"access_token\":\"t\"}", 300),
       "08S01",
       {"sent (almost) nothing", "StallTimeout"},
       6.0,
       {}});
  cases.push_back({"a page that stops after it began, no query time-out",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   HostileScript()
                       .send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"data\":")
                       .hold(30000),
                   "08S01",
                   {"sent (almost) nothing", "StallTimeout"},
                   6.0,
                   {}});
  // The logout still follows: it ends whatever the session still runs on the service.
  cases.push_back({"a cursor release that never gets an answer",
                   Step::kCloseCursor,
                   "DELETE",
                   "/cursors/",
                   HostileScript().hold(30000),
                   "",
                   {},
                   2.5,
                   {},
                   "",
                   "",
                   "DELETE /api/oauth2/token/"});
  cases.push_back({"a statement release that never gets an answer",
                   Step::kFreeStatement,
                   "DELETE",
                   "/zdbc/prepared/p1$",
                   HostileScript().hold(30000),
                   "",
                   {},
                   2.5,
                   {},
                   "",
                   "",
                   "DELETE /api/oauth2/token/"});
  cases.push_back({"a logout that never gets an answer",
                   Step::kFreeConnection,
                   "DELETE",
                   "/oauth2/token/",
                   HostileScript().hold(30000),
                   "",
                   {},
                   2.5,
                   {}});
  cases.push_back({"CR/LF in the access token",
                   Step::kConnect,
                   "POST",
                   "/oauth2/token",
                   HostileScript::answer(
                       200, R"({"access_token":"tok\r\nX-Injected: yes\r\nHost: evil.example"})"),
                   "08001",
                   {"access token", "nothing more was sent"},
                   2.0,
                   {},
                   "X-Injected"});
  cases.push_back({"control characters in the session's Location",
                   Step::kConnect,
                   "POST",
                   "/authentication",
                   HostileScript::answer(201, "{}",
                                         "Location: /connect/v1/sessions/s1\x01\x7f"
                                         "evil\r\n"),
                   "08001",
                   {"session path", "nothing more was sent"},
                   2.0,
                   {{"BypassApiGateway", "true"}},
                   "evil"});
  cases.push_back(
      {"a path in the prepared statement's id",
       Step::kQuery,
       "POST",
       "/zdbc/prepared",
       HostileScript::answer(200, R"({"data":{"rows":[[0,"OK","PREPARE","1",0,)"
                                  R"({"preparedId":"../../oauth2/token/stolen","commandType":0,)"
                                  R"("positionalParameterCount":0}]],"totalRows":1}})"),
       "08S01",
       {"malformed"},
       2.0,
       {},
       "stolen"});
  cases.push_back({"a commit that never gets an answer, with a connection time-out",
                   Step::kCommit,
                   "POST",
                   "/zdbc/prepared$",
                   HostileScript().hold(30000),
                   "HYT00",
                   {"timed out"},
                   3.0,
                   {},
                   "",
                   "commit"});
  // Above the stall floor for ever: only the exchange's own deadline ends it.
  cases.push_back({"a page trickling at about 100 B/s",
                   Step::kQuery,
                   "GET",
                   "/cursors/",
                   HostileScript()
                       .send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                       .trickle("{\"data\":{\"rows\":[" + block_of("[1],").substr(0, 20000), 10),
                   "HYT00",
                   {"did not complete within 3 seconds", "ExchangeTimeout"},
                   5.0,
                   {{"StallTimeout", "0"}, {"ExchangeTimeout", "3"}}});
  // Header lines enough for one stall window at once, then a byte a second: the next window
  // must not start only after the first (which let it run twice the setting).
  cases.push_back({"a header trickle at 1 B/s after a burst, StallTimeout=2",
                   Step::kConnect,
                   "POST",
                   "/oauth2/token",
                   HostileScript()
                       .send("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(300, 'x') + "\r\n")
                       .trickle(std::string("X-Slow: ") + std::string(60, 'y') + "\r\n", 1000),
                   "08S01",
                   {"sent (almost) nothing for 2 seconds", "StallTimeout"},
                   2.8,
                   {{"StallTimeout", "2"}}});
  // Accepts the connection and never sends a byte; no stall check to end it.
  cases.push_back({"a silent login without a stall limit",
                   Step::kConnect,
                   "POST",
                   "/oauth2/token",
                   HostileScript().hold(30000),
                   "HYT00",
                   {"did not complete within 2 seconds", "ExchangeTimeout"},
                   3.5,
                   {{"StallTimeout", "0"}, {"ExchangeTimeout", "2"}}});
  cases.push_back({"a login refused for the service's session limit",
                   Step::kConnect,
                   "POST",
                   "/oauth2/token",
                   HostileScript::answer(
                       429, R"({"exceptionMessage":"user \"user\" has 50 sessions, the limit"})"),
                   "08S01",
                   {"HTTP 429 \"Too Many Requests\"", "user \"user\" has 50 sessions, the limit"},
                   2.0,
                   {}});
  cases.push_back({"a prepare refused with a plain-text reason",
                   Step::kQuery,
                   "POST",
                   "/zdbc/prepared$",
                   HostileScript().send("HTTP/1.1 500 Oops\r\nContent-Type: text/plain\r\n"
                                        "Content-Length: 19\r\n\r\ndatabase is locked\n"),
                   "08S01",
                   {"HTTP 500 \"Internal Server Error\": database is locked"},
                   2.0,
                   {}});
  cases.push_back({"a statement too large for the service",
                   Step::kQuery,
                   "POST",
                   "/zdbc/prepared$",
                   HostileScript::answer(413, R"({"error":"request body over 1048576 bytes"})"),
                   "08S01",
                   {"HTTP 413 \"Content Too Large\": request body over 1048576 bytes"},
                   2.0,
                   {}});
  return cases;
}

class HostileServerTest : public ztest::DmTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  static double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_P(HostileServerTest, EndsInBoundedTimeWithAClearRecord) {
  const HostileCase &c = GetParam();
  const std::string method = c.method;
  const std::string body_part = c.body_part;
  std::string part = c.path_part;
  const bool at_end = !part.empty() && part.back() == '$';
  if (at_end) part.pop_back();
  const HostileScript script = c.script;
  std::atomic<bool> misbehaved{false};
  HostileServer server([&](const HostileRequest &req) {
    const std::string path = req.target.substr(0, req.target.find('?'));
    const size_t at = path.find(part);
    const bool match = at != std::string::npos && (!at_end || at + part.size() == path.size()) &&
                       req.body.find(body_part) != std::string::npos;
    if (req.method != method || !match) return HostileScript();
    misbehaved = true;
    return script;
  });
  ASSERT_GT(server.port(), 0);
  std::map<std::string, std::string> keys = {{"ServerName", "127.0.0.1"},
                                             {"ServerPort", std::to_string(server.port())},
                                             {"UseSSL", "false"},
                                             {"StallTimeout", "1"},
                                             {"LogPath", config().log_path()}};
  for (const auto &kv : c.dsn_keys) keys[kv.first] = kv.second;
  // A DSN per case: the installer library caches odbc.ini by its modification time.
  const std::string dsn = "hostile-" +
                          std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                          std::to_string(reinterpret_cast<uintptr_t>(&c));
  config().add_dsn(dsn, keys);

  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLSMALLINT handle_type = SQL_HANDLE_DBC;
  SQLHANDLE handle = dbc;
  SQLRETURN rc = SQL_SUCCESS;
  double took = 0;
  auto timed = [&](const std::function<SQLRETURN()> &call) {
    const auto start = std::chrono::steady_clock::now();
    rc = call();
    took = seconds(start);
  };
  auto connect = [&] {
    return SQLConnectW(dbc, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS, (SQLWCHAR *)W("user").c_str(),
                       SQL_NTS, (SQLWCHAR *)W("pw").c_str(), SQL_NTS);
  };
  auto query = [&] {
    SQLRETURN r = SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT a").c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(r)) r = SQLFetch(stmt);
    return r;
  };

  if (c.step == Step::kConnect) {
    timed(connect);
  } else if (c.step == Step::kCommit) {
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << ztest::diag_text(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)))
        << ztest::diag_text(SQL_HANDLE_DBC, dbc);
    timed([&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); });
  } else {
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << ztest::diag_text(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    handle_type = SQL_HANDLE_STMT;
    handle = stmt;
    if (c.step == Step::kQuery) {
      timed(query);
    } else {
      ASSERT_TRUE(SQL_SUCCEEDED(query())) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
      if (c.step == Step::kFreeStatement) {
        // The connection keeps the prepared statements its statements let go, a few dozen at
        // most: preparing more texts than that releases the oldest on the service.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        for (int i = 0; i < 40; ++i) {
          const std::string text = "SELECT a -- " + std::to_string(i);
          ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, (SQLWCHAR *)W(text).c_str(), SQL_NTS)))
              << ztest::diag_text(SQL_HANDLE_STMT, stmt);
        }
      }
      // Releases may be sent later than the call that asks for them (at the next exchange, at
      // the latest at disconnect), and the Driver Manager has the driver end the session at
      // SQLDisconnect or at the free: the whole way from closing the cursor to a freed
      // connection is timed.
      timed([&] {
        SQLRETURN r = SQLFreeStmt(stmt, SQL_CLOSE);
        if (c.step != Step::kCloseCursor && !SQL_SUCCEEDED(r)) return r;
        r = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(r)) return r;
        r = SQLDisconnect(dbc);
        const SQLRETURN freed = SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        dbc = SQL_NULL_HDBC;
        return SQL_SUCCEEDED(r) ? freed : r;
      });
      EXPECT_EQ(rc, SQL_SUCCESS);
    }
  }
  EXPECT_TRUE(misbehaved) << "the case never met its fault";
  EXPECT_LT(took, c.max_seconds) << "the step took " << took << " s";
  if (getenv("ZODBC_HOSTILE_VERBOSE") != nullptr) {
    fprintf(stderr, "%s: %.2f s\n", c.name, took);
    for (const auto &r : server.requests()) fprintf(stderr, "  %s\n", r.c_str());
  }
  if (*c.sqlstate != '\0') {
    EXPECT_EQ(rc, SQL_ERROR);
    const auto records = ztest::diag_records(handle_type, handle);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].sqlstate, c.sqlstate) << ztest::diag_text(handle_type, handle);
    for (const std::string &w : c.words)
      EXPECT_NE(records[0].message.find(w), std::string::npos) << w << " in " << records[0].message;
  }
  if (*c.then_sent != '\0') {
    bool sent = false;
    for (const auto &r : server.requests()) sent = sent || r.rfind(c.then_sent, 0) == 0;
    EXPECT_TRUE(sent) << c.then_sent << " was not sent";
  }
  if (*c.never_sent != '\0') {
    const auto requests = server.requests();
    const auto blocks = server.header_blocks();
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].find(c.never_sent), std::string::npos) << requests[i];
      EXPECT_EQ(blocks[i].find(c.never_sent), std::string::npos) << blocks[i];
    }
  }
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (dbc != SQL_NULL_HDBC) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServerTest, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace

// The releases go out on a sender of their own beside the connection's next exchange: a release
// the service holds back holds up neither the connection's next statement nor the order of the
// releases behind it, and the logout comes after every release of the session (also when the
// application disconnects right after a close, where the connection's own handle sends them).
class ReleaseOrderTest : public ztest::DmTest {};

TEST_F(ReleaseOrderTest, ReleasesKeepTheirOrderBesideTheNextStatementAndBeforeTheLogout) {
  struct Case {
    const char *name;
    bool hold_first_release;  // the first cursor release is answered only when the test says
    bool query_again;         // another statement runs on the connection after the close
  } cases[] = {{"a held release beside the next statement", true, true},
               {"a disconnect right after a close", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;      // the first cursor release has arrived and is being held
    bool let_go = false;    // the test lets it be answered
    bool answered = false;  // the held release has been answered
    bool logout_after_answer = false;
    HostileServer server([&](const HostileRequest &req) {
      std::unique_lock<std::mutex> lock(mutex);
      if (req.method == "DELETE" && req.target.find("/cursors/") != std::string::npos &&
          c.hold_first_release && !held) {
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return let_go; });
        answered = true;
      }
      if (req.method == "DELETE" && req.target.find("/oauth2/token/") != std::string::npos) {
        logout_after_answer = !c.hold_first_release || let_go;
      }
      return HostileScript();
    });
    struct LetGo {  // never leaves the server's worker waiting past the case
      std::mutex &mutex;
      std::condition_variable &changed;
      bool &let_go;
      void operator()() {
        std::lock_guard<std::mutex> lock(mutex);
        let_go = true;
        changed.notify_all();
      }
      ~LetGo() { (*this)(); }
    } release_held{mutex, changed, let_go};
    ASSERT_GT(server.port(), 0);
    const std::string dsn = std::string("release-order-") + (c.query_again ? "a" : "b");
    config().add_dsn(dsn, {{"ServerName", "127.0.0.1"},
                           {"ServerPort", std::to_string(server.port())},
                           {"UseSSL", "false"},
                           {"LogPath", config().log_path()}});
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(dbc, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS,
                                          (SQLWCHAR *)W("user").c_str(), SQL_NTS,
                                          (SQLWCHAR *)W("pw").c_str(), SQL_NTS)))
        << ztest::diag_text(SQL_HANDLE_DBC, dbc);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto query = [&] {
      SQLRETURN r = SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT a").c_str(), SQL_NTS);
      if (SQL_SUCCEEDED(r)) r = SQLFetch(stmt);
      return r;
    };
    ASSERT_TRUE(SQL_SUCCEEDED(query())) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    if (c.query_again) {
      // The release goes out beside the next statement (a new prepare, execute and page), which
      // ends without waiting for its answer.
      EXPECT_TRUE(SQL_SUCCEEDED(query())) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
      {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_FALSE(answered) << "the next statement waited for the held release";
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
      }
      release_held();
      // Idle once the held release is answered: the sender lets go of its own connection to
      // the service after a while (bounded wait), while the connection's own stays open.
      bool sender_closed = false;
      for (int i = 0; i < 200 && !sender_closed; ++i) {
        sender_closed = server.closed_connections() >= 1;
        if (!sender_closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(sender_closed) << "the idle sender kept its connection to the service";
      EXPECT_EQ(server.closed_connections(), 1u);
      ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
      EXPECT_TRUE(SQL_SUCCEEDED(query())) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
      ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);

    std::vector<std::string> deletes;
    for (const std::string &r : server.requests()) {
      if (r.rfind("DELETE ", 0) != 0) continue;
      const std::string target = r.substr(7, r.find('?') - 7);
      deletes.push_back(target.substr(target.rfind("/zdbc/") == std::string::npos
                                          ? target.rfind("/oauth2/")
                                          : target.rfind("/zdbc/")));
    }
    std::vector<std::string> expected = {"/zdbc/prepared/p1/cursors/c1"};
    if (c.query_again) {
      // The cursor closed before each statement of the same text, which runs the prepared
      // statement the connection kept; the last cursor went at the close.
      for (int i = 0; i < 2; ++i) expected.push_back("/zdbc/prepared/p1/cursors/c1");
    }
    // The kept prepared statement ends with the session at the logout.
    expected.push_back("/oauth2/token/tok-1");
    EXPECT_EQ(deletes, expected);
    EXPECT_EQ(server.requests().back().rfind("DELETE /api/oauth2/token/", 0), 0u)
        << "the logout is the session's last request: " << server.requests().back();
    // The sender's own connection is set up only when a release goes beside another exchange
    // (again after it let the idle one go); at a disconnect the connection's own handle sends
    // what is left. The release queued before the last statement goes beside it when the
    // sender gets to it during that statement's two requests, else at the disconnect: a third
    // connection or not, by the scheduler.
    if (c.query_again) {
      EXPECT_GE(server.connections(), 2u);
      EXPECT_LE(server.connections(), 3u);
    } else {
      EXPECT_EQ(server.connections(), 1u);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(logout_after_answer) << "the logout went out before the held release's answer";
  }
}

// The driver's memory for a page stays within a few times the page byte limit whatever the
// page holds: the peak resident memory of a client process of its own (so that the figure is
// the driver's), during one query against pages shaped to cost the most per byte.
class PageMemoryTest : public ztest::DmTest {};

std::string chunk(const std::string &bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

TEST_F(PageMemoryTest, PeakMemoryStaysWithinAFewTimesThePageLimit) {
  // 200 rows (the first page's size) of 32767 empty arrays: well-formed and within the byte
  // limit, refused only by the schema's single column at the end.
  std::string wide_row = "[[]";
  for (int i = 1; i < 32767; ++i) wide_row += ",[]";
  wide_row += "]";
  std::string rows = wide_row;
  for (int i = 1; i < 200; ++i) rows += "," + wide_row;
  struct Case {
    const char *name;
    HostileScript script;
    long limit_mb;
    double most_times_limit;
    const char *state;
  } cases[] = {
      {"a page of tiny arrays within the limit", page_answer(rows, 1), 32, 5.0, "08S01"},
      {"a chunked page beyond the limit",
       HostileScript()
           .send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n" +
                 chunk("{\"data\":{\"rows\":["))
           .repeat(chunk(block_of("[1],")), 1000),
       16, 1.5, "08S01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostileScript script = c.script;
    HostileServer server([&](const HostileRequest &req) {
      if (req.method == "GET" && req.target.find("/cursors/") != std::string::npos) return script;
      return HostileScript();
    });
    ASSERT_GT(server.port(), 0);
    const std::string dsn = "page-memory-" + std::to_string(c.limit_mb);
    config().add_dsn(dsn, {{"ServerName", "127.0.0.1"},
                           {"ServerPort", std::to_string(server.port())},
                           {"UseSSL", "false"},
                           {"PageLimitMB", std::to_string(c.limit_mb)},
                           {"LogPath", config().log_path()}});
    const std::string command = std::string(ZODBC_PAGE_MEMORY_CLIENT_PATH) + " " + dsn + " 2>&1";
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ASSERT_EQ(pclose(out), 0) << text;
    const size_t at = text.find("growth_kb=");
    ASSERT_NE(at, std::string::npos) << text;
    const long growth_kb = std::stol(text.substr(at + 10));
    EXPECT_NE(text.find(std::string("state=") + c.state), std::string::npos) << text;
    EXPECT_LE(growth_kb, static_cast<long>(c.most_times_limit * c.limit_mb * 1024))
        << "peak growth " << growth_kb / 1024 << " MB for a page limit of " << c.limit_mb << " MB";
    if (getenv("ZODBC_HOSTILE_VERBOSE") != nullptr)
      fprintf(stderr, "%s: %ld kB\n%s\n", c.name, growth_kb, text.c_str());
  }
}

// An empty page with a total of -1 means that no rows came within the page's wait, not that
// the result ended: the driver asks again for the same rows until they come.
class EmptyPageTest : public ztest::DmTest {};

TEST_F(EmptyPageTest, AnEmptyPageOfAnUnfinishedResultIsAskedForAgain) {
  std::atomic<int> pages{0};
  HostileServer server([&](const HostileRequest &req) {
    if (req.method != "GET" || req.target.find("/cursors/") == std::string::npos)
      return HostileScript();
    if (++pages <= 2) return page_answer("", 1, "-1");
    return page_answer("[42]", 1, "1");
  });
  ASSERT_GT(server.port(), 0);
  config().add_dsn("empty-pages", {{"ServerName", "127.0.0.1"},
                                   {"ServerPort", std::to_string(server.port())},
                                   {"UseSSL", "false"},
                                   {"LogPath", config().log_path()}});
  SQLHDBC dbc = alloc_dbc();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(dbc, (SQLWCHAR *)W("empty-pages").c_str(), SQL_NTS,
                                        (SQLWCHAR *)W("user").c_str(), SQL_NTS,
                                        (SQLWCHAR *)W("pw").c_str(), SQL_NTS)))
      << ztest::diag_text(SQL_HANDLE_DBC, dbc);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT a").c_str(), SQL_NTS)))
      << ztest::diag_text(SQL_HANDLE_STMT, stmt);
  SQLBIGINT value = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, &value, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(pages.load(), 3);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
}
