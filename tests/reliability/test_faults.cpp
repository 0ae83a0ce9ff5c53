// Faults between the driver and the service: the service killed in the middle of a page and
// started again, an expired session, a query time-out, and pages that are cut off, not JSON or
// dropped. Each gives the documented SQLSTATE, nothing half-converted is reported as success,
// no row is lost or repeated when the fetch goes on, and the TRACE log holds no secret.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "reliability/reliability_support.h"
#include "support/service_fixture.h"

namespace {

using ztest::W;

constexpr int kRows = 100;
constexpr int kBatch = 10;

class FaultTest : public ztest::ServiceTest {
 protected:
  void seed(ztest::SqliteDb &db) override {
    db.exec("CREATE TABLE IF NOT EXISTS nums(id INTEGER PRIMARY KEY, triple INTEGER, label TEXT)");
    db.exec(zrel::nums_seed_sql(kRows));
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = std::to_string(kBatch);
    // Faults are put on a page after the page before it has arrived: read ahead, it would be
    // on its way already (the reader's faults are tested in dm/test_read_ahead.cpp).
    keys["ReadAhead"] = "false";
    keys["TraceLibCurl"] = "true";
  }
  void TearDown() override {
    const std::string leak = zrel::find_secret(driver_log(), {service->options().password});
    EXPECT_EQ(leak, "") << "the driver log holds " << leak;
    ztest::ServiceTest::TearDown();
  }

  void add_fault(const Json::Value &rule) {
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  }

  // A statement over all rows in order with id and label bound.
  struct Cursor {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLINTEGER id = 0;
    char label[16] = {0};
    SQLLEN id_ind = 0, label_ind = 0;
  };
  SQLRETURN open(Cursor &c, SQLULEN timeout = 0, SQLHDBC conn = SQL_NULL_HDBC) {
    c.stmt = alloc_stmt(conn);
    if (timeout != 0) SQLSetStmtAttr(c.stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)timeout, 0);
    SQLBindCol(c.stmt, 1, SQL_C_SLONG, &c.id, 0, &c.id_ind);
    SQLBindCol(c.stmt, 2, SQL_C_CHAR, c.label, sizeof c.label, &c.label_ind);
    return SQLExecDirectW(c.stmt, (SQLWCHAR *)W("SELECT id, label FROM nums ORDER BY id").c_str(),
                          SQL_NTS);
  }
  // Fetches n rows and checks they are next..next+n-1.
  void fetch_rows(Cursor &c, int &next, int n) {
    for (int i = 0; i < n; ++i) {
      SQLRETURN rc = SQLFetch(c.stmt);
      ASSERT_EQ(rc, SQL_SUCCESS) << ztest::diag_text(SQL_HANDLE_STMT, c.stmt);
      ASSERT_EQ(c.id, next);
      ASSERT_EQ(std::string(c.label), "row-" + std::to_string(next));
      ++next;
    }
  }
  static void expect_only(SQLHSTMT stmt, const std::string &state) {
    const auto states = zrel::sqlstates(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(states.empty());
    for (const auto &s : states) EXPECT_EQ(s, state) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
  }
};

TEST_F(FaultTest, ServiceKilledInTheMiddleOfAPageGives08S01AndANewConnectionWorksOnceBack) {
  Cursor c;
  ASSERT_ODBC_OK(open(c), SQL_HANDLE_STMT, c.stmt);
  int next = 1;
  fetch_rows(c, next, kBatch);
  // The next page is held back by the service; it dies while the driver waits for it.
  Json::Value rule;
  rule["match"] = "start=" + std::to_string(kBatch) + "&";
  rule["action"] = "delay";
  rule["delay_ms"] = 5000;
  add_fault(rule);
  auto fetch = std::async(std::launch::async, [&] { return SQLFetch(c.stmt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  service->kill_hard();
  // Back on the same port (the same DSN) before the driver's first retry pause is over: the
  // retry reaches a service that knows neither the session nor the cursor.
  service->start();
  const SQLRETURN rc = fetch.get();
  EXPECT_EQ(rc, SQL_ERROR);
  expect_only(c.stmt, "08S01");
  EXPECT_EQ(c.id, kBatch) << "a failed fetch changed the bound row";
  // The handle stays safe to use: fetching again fails the same way; closing the cursor cannot
  // reach a service that forgot the session (an error the application may retry), and
  // freeing the handle always works.
  EXPECT_EQ(SQLFetch(c.stmt), SQL_ERROR);
  const SQLRETURN close_rc = SQLFreeStmt(c.stmt, SQL_CLOSE);
  EXPECT_TRUE(SQL_SUCCEEDED(close_rc) || close_rc == SQL_ERROR);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, c.stmt), SQL_SUCCESS);

  SQLHDBC fresh = alloc_dbc();
  ASSERT_ODBC_OK(connect(fresh), SQL_HANDLE_DBC, fresh);
  Cursor again;
  ASSERT_ODBC_OK(open(again, 0, fresh), SQL_HANDLE_STMT, again.stmt);
  next = 1;
  fetch_rows(again, next, kRows);
  EXPECT_EQ(SQLFetch(again.stmt), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, again.stmt);
}

TEST_F(FaultTest, QueryTimeOutGivesHYT00) {
  // A page the service is slow to answer.
  Json::Value rule;
  rule["match"] = "/cursors/";
  rule["method"] = "GET";
  rule["action"] = "delay";
  rule["delay_ms"] = 6000;
  add_fault(rule);
  Cursor c;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(open(c, 1), SQL_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  expect_only(c.stmt, "HYT00");
  SQLFreeHandle(SQL_HANDLE_STMT, c.stmt);
}

// A query that is itself slower than its time-out: the page request waits as long as the
// time-out allows and the service answers with what is ready, no rows and an unknown total.
// That is a time-out, not an empty result.
TEST_F(FaultTest, QuerySlowerThanItsTimeOutGivesHYT00NotAnEmptyResult) {
  SQLHSTMT s = alloc_stmt();
  SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
  SQLRETURN rc = SQLExecDirectW(s, (SQLWCHAR *)W("SELECT sleep(4000) AS slept").c_str(), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(s);
  EXPECT_EQ(rc, SQL_ERROR) << "a query slower than its time-out ended as if it had no rows";
  EXPECT_TRUE(ztest::has_sqlstate(SQL_HANDLE_STMT, s, "HYT00"))
      << ztest::diag_text(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A broken second page: the fetch that needs it fails with 08S01 and writes nothing; the next
// fetch asks for the same page again and the rows go on without a gap or a repeat.
TEST_F(FaultTest, BrokenPagesGive08S01AndTheFetchGoesOnWithoutLossOrRepeat) {
  struct Case {
    const char *name;
    Json::Value rule;
    bool retried_by_transport;  // the transport's own retry hides the fault
  };
  const std::string second_page = "start=" + std::to_string(kBatch) + "&";
  auto rule = [&](const char *action) {
    Json::Value r;
    r["match"] = second_page;
    r["action"] = action;
    return r;
  };
  std::vector<Case> cases;
  {
    Json::Value r = rule("status");
    r["status"] = 200;
    r["body"] = "{\"data\": {\"rows\": [[11, \"row-11\"], [12, \"ro";
    cases.push_back({"cut off", r, false});
  }
  cases.push_back({"not JSON", rule("not_json"), false});
  {
    Json::Value r = rule("status");
    r["status"] = 200;
    r["body"] = "{\"data\": {\"rows\": 5, \"totalRows\": 100}}";
    cases.push_back({"JSON of another shape", r, false});
  }
  {
    // libcurl itself sends a GET again on a fresh connection when a reused one closes
    // without an answer.
    Json::Value r = rule("drop");
    r["drop_mode"] = "close";
    cases.push_back({"connection closed without an answer (retried)", r, true});
  }
  {
    Json::Value r = rule("drop");
    r["drop_mode"] = "reset";
    cases.push_back({"connection reset (retried)", r, true});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Cursor c;
    ASSERT_ODBC_OK(open(c), SQL_HANDLE_STMT, c.stmt);
    int next = 1;
    fetch_rows(c, next, kBatch);
    add_fault(k.rule);
    SQLRETURN rc = SQLFetch(c.stmt);
    if (k.retried_by_transport) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << ztest::diag_text(SQL_HANDLE_STMT, c.stmt);
      EXPECT_EQ(c.id, next);
      ++next;
    } else {
      ASSERT_EQ(rc, SQL_ERROR);
      expect_only(c.stmt, "08S01");
      EXPECT_EQ(c.id, kBatch) << "a failed fetch wrote a row";
    }
    fetch_rows(c, next, kRows - next + 1);
    EXPECT_EQ(SQLFetch(c.stmt), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, c.stmt);
  }
}

TEST_F(FaultTest, BrokenFirstPageAndExecuteAnswerFailTheExecution) {
  for (const char *match : {"/cursors/", "/cursors"}) {
    SCOPED_TRACE(match);
    Json::Value r;
    r["match"] = match;
    r["method"] = std::string(match) == "/cursors" ? "POST" : "GET";
    r["action"] = "not_json";
    add_fault(r);
    Cursor c;
    EXPECT_EQ(open(c), SQL_ERROR);
    expect_only(c.stmt, "08S01");
    EXPECT_EQ(SQLFetch(c.stmt), SQL_ERROR) << "a failed execution left a cursor to fetch from";
    SQLFreeHandle(SQL_HANDLE_STMT, c.stmt);
  }
}

class ExpiringSessionTest : public FaultTest {
 protected:
  void adjust_service(ztest::KyvoOptions &options) override {
    options.extra_args = {"--session-idle-seconds", "1"};
  }
};

// The service forgets an idle session. With nothing of it in use the driver logs in again once
// and the statement runs (an empty manual transaction is begun again in the new session); with a
// cursor open or work in a manual transaction under way, what was lost
// cannot be brought back: the record says so, the connection reports itself dead, and a new
// connect on the same handle logs in afresh.
TEST_F(ExpiringSessionTest, AnExpiredSessionIsRenewedWhenNothingOfItIsInUseAndDeadOtherwise) {
  auto dead = [](SQLHDBC conn) {
    SQLUINTEGER value = 12345;
    EXPECT_EQ(SQLGetConnectAttrW(conn, SQL_ATTR_CONNECTION_DEAD, &value, 0, nullptr), SQL_SUCCESS);
    return value == SQL_CD_TRUE;
  };
  auto count_rows = [&](SQLHDBC conn) -> SQLRETURN {
    SQLHSTMT s = alloc_stmt(conn);
    SQLRETURN rc = SQLExecDirectW(s, (SQLWCHAR *)W("SELECT count(*) FROM nums").c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) {
      SQLINTEGER n = 0;
      SQLLEN ind = 0;
      EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
      EXPECT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
      EXPECT_EQ(n, kRows);
    } else {
      const auto records = ztest::diag_records(SQL_HANDLE_STMT, s);
      EXPECT_FALSE(records.empty());
      if (!records.empty()) {
        EXPECT_EQ(records[0].sqlstate, "08S01");
        EXPECT_NE(records[0].message.find("no longer knows this connection's session"),
                  std::string::npos)
            << records[0].message;
        EXPECT_NE(records[0].message.find("connect again"), std::string::npos);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return rc;
  };
  const int logins_before = service->request_count("POST", "/api/oauth2/token", 1);

  // Nothing in use: renewed. A statement prepared in the forgotten session says so when it is
  // executed afterwards.
  SQLHSTMT prepared = alloc_stmt();
  ASSERT_ODBC_OK(SQLPrepareW(prepared, (SQLWCHAR *)W("SELECT 1").c_str(), SQL_NTS), SQL_HANDLE_STMT,
                 prepared);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(SQL_SUCCEEDED(count_rows(dbc)));
  EXPECT_FALSE(dead(dbc));
  EXPECT_EQ(SQLExecute(prepared), SQL_ERROR);
  const auto stale = ztest::diag_records(SQL_HANDLE_STMT, prepared);
  ASSERT_FALSE(stale.empty());
  EXPECT_NE(stale[0].message.find("prepare the statement again"), std::string::npos)
      << stale[0].message;
  SQLFreeHandle(SQL_HANDLE_STMT, prepared);
  EXPECT_EQ(service->request_count("POST", "/api/oauth2/token", logins_before + 1),
            logins_before + 1);

  // A cursor open: its rows are gone with the session.
  Cursor c;
  ASSERT_ODBC_OK(open(c), SQL_HANDLE_STMT, c.stmt);
  int next = 1;
  fetch_rows(c, next, kBatch);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(SQLFetch(c.stmt), SQL_ERROR);
  const auto records = ztest::diag_records(SQL_HANDLE_STMT, c.stmt);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records[0].message.find("with it the open cursors or transaction"), std::string::npos)
      << records[0].message;
  EXPECT_TRUE(dead(dbc));
  EXPECT_EQ(count_rows(dbc), SQL_ERROR) << "a dead connection ran a statement";
  SQLFreeHandle(SQL_HANDLE_STMT, c.stmt);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
  ASSERT_ODBC_OK(connect(dbc), SQL_HANDLE_DBC, dbc);
  EXPECT_FALSE(dead(dbc));
  EXPECT_TRUE(SQL_SUCCEEDED(count_rows(dbc)));

  // Autocommit off with nothing run in the transaction yet (how pyodbc connects, and where a
  // commit leaves it): nothing is lost, so the session is renewed, and the new session has a
  // transaction of its own (the insert below is rolled back).
  ASSERT_ODBC_OK(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
                 SQL_HANDLE_DBC, dbc);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  SQLHSTMT insert = alloc_stmt();
  EXPECT_ODBC_OK(
      SQLExecDirectW(insert, (SQLWCHAR *)W("INSERT INTO nums(id) VALUES (-1)").c_str(), SQL_NTS),
      SQL_HANDLE_STMT, insert);
  SQLFreeHandle(SQL_HANDLE_STMT, insert);
  EXPECT_FALSE(dead(dbc));
  EXPECT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(count_rows(dbc))) << "the insert was not inside a transaction";

  // A manual transaction under way: never renewed behind the application's back.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(count_rows(dbc), SQL_ERROR);
  EXPECT_TRUE(dead(dbc));
}

// A text run again after the session expired: the prepared statement the connection kept went
// with the old session. The execute's 401 logs in again, the repeated execute meets a 404, and
// the text is prepared in the new session and run: the application sees its rows and no record.
TEST_F(ExpiringSessionTest, AKeptPreparedStatementOfAnExpiredSessionIsPreparedAgain) {
  const std::string sql = "SELECT count(*) FROM nums";
  auto count_rows = [&]() {
    SQLHSTMT s = alloc_stmt();
    EXPECT_EQ(SQLExecDirectW(s, (SQLWCHAR *)W(sql).c_str(), SQL_NTS), SQL_SUCCESS)
        << ztest::diag_text(SQL_HANDLE_STMT, s);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << ztest::diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return n;
  };
  EXPECT_EQ(count_rows(), kRows);
  const int logins = service->request_count("POST", "/api/oauth2/token", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(count_rows(), kRows);
  EXPECT_EQ(service->request_count("POST", "/api/oauth2/token", logins + 1), logins + 1);
  EXPECT_EQ(count_rows(), kRows);  // the statement prepared in the new session is kept in turn
}

// Prepared-statement ids are counted per session, so the first statement of a renewed session
// may carry the id of one prepared in the forgotten session. Freeing the old one must not
// release the new one's (its release belongs to the old session and is dropped), and executing
// the old one must not run the new one.
TEST_F(ExpiringSessionTest, AForgottenSessionsStatementsTouchNothingOfTheNewOne) {
  SQLHSTMT old_stmt = alloc_stmt();
  ASSERT_ODBC_OK(SQLPrepareW(old_stmt, (SQLWCHAR *)W("SELECT 1").c_str(), SQL_NTS), SQL_HANDLE_STMT,
                 old_stmt);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  SQLHSTMT new_stmt = alloc_stmt();  // logs in again: the first prepare of the new session
  ASSERT_ODBC_OK(SQLPrepareW(new_stmt, (SQLWCHAR *)W("SELECT count(*) FROM nums").c_str(), SQL_NTS),
                 SQL_HANDLE_STMT, new_stmt);
  EXPECT_EQ(SQLExecute(old_stmt), SQL_ERROR);
  SQLFreeHandle(SQL_HANDLE_STMT, old_stmt);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_ODBC_OK(SQLExecute(new_stmt), SQL_HANDLE_STMT, new_stmt);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLFetch(new_stmt), SQL_SUCCESS) << ztest::diag_text(SQL_HANDLE_STMT, new_stmt);
    EXPECT_EQ(SQLGetData(new_stmt, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(n, kRows);
    ASSERT_EQ(SQLFreeStmt(new_stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, new_stmt);
}

}  // namespace
