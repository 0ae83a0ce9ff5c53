// SQLCancel and SQLCancelHandle from a second thread while the first one waits on the service:
// the running prepare, execute or page request fails with HY008 in its own thread, the cancel
// itself returns at once, and the statement can be used again afterwards.

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

class CancelTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("DROP TABLE IF EXISTS nums");
    db.exec("CREATE TABLE nums(n INTEGER)");
    db.exec(
        "INSERT INTO nums WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE "
        "x < 299) SELECT x FROM c");
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "100";
  }

  void delay_next(const std::string &match, const std::string &method) {
    Json::Value rule;
    rule["match"] = match;
    rule["method"] = method;
    rule["action"] = "delay";
    rule["delay_ms"] = 20000;
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  }

  // Runs `work` in a second thread, cancels it from this one once it has been running for a
  // moment, and checks both sides.
  template <typename Work>
  void cancel_while_running(SQLHSTMT stmt, Work work, SQLSMALLINT cancel_type = SQL_HANDLE_STMT,
                            SQLHANDLE cancel_handle = SQL_NULL_HANDLE) {
    std::atomic<bool> done{false};
    SQLRETURN work_rc = SQL_SUCCESS;
    Clock::time_point finished;
    std::thread runner([&] {
      work_rc = work();
      finished = Clock::now();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(done.load()) << "the operation was not slow";

    const Clock::time_point cancel_at = Clock::now();
    SQLRETURN rc = cancel_type == SQL_HANDLE_STMT ? SQLCancel(stmt)
                                                  : SQLCancelHandle(cancel_type, cancel_handle);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_LT(seconds_since(cancel_at), 0.5) << "the cancel waited for the running call";

    // Bounded wait for the other thread: the canceled call must end within two seconds.
    while (!done.load() && seconds_since(cancel_at) < 10.0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.load()) << "the canceled call did not end";
    runner.join();
    EXPECT_LT(std::chrono::duration<double>(finished - cancel_at).count(), 2.0);
    EXPECT_EQ(work_rc, SQL_ERROR);
    EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "HY008")) << diag_text(SQL_HANDLE_STMT, stmt);
  }

  // The statement is usable again: a new query runs and returns its row.
  void expect_usable(SQLHSTMT stmt) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT 41 + 1"), SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 42);
  }
};

TEST_F(CancelTest, SlowQueryFailsWithHY008AndTheStatementRunsAgain) {
  SQLHSTMT stmt = alloc_stmt();
  cancel_while_running(stmt, [&] { return exec_direct(stmt, "SELECT sleep(20000)"); });
  expect_usable(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(CancelTest, SlowPageRequestInTheMiddleOfAResult) {
  SQLHSTMT stmt = alloc_stmt();
  // Row 150 sleeps, so the second page (rows 100-199) is slow; the first is not. (No ORDER BY:
  // sorting would evaluate every row before the first page.)
  ASSERT_ODBC_OK(
      exec_direct(stmt, "SELECT n, CASE WHEN n = 150 THEN sleep(20000) ELSE 0 END FROM nums"),
      SQL_HANDLE_STMT, stmt);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i;
  cancel_while_running(stmt, [&] { return SQLFetch(stmt); });
  expect_usable(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(CancelTest, SlowPrepareAndSlowExecute) {
  struct Case {
    const char *match;
    const char *method;
    bool prepare_first;  // prepare outside the canceled call, then cancel SQLExecute
  };
  const Case cases[] = {
      {"zdbc/prepared", "POST", false},  // the prepare request
      {"/cursors", "POST", true},        // the execute request
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.match);
    SQLHSTMT stmt = alloc_stmt();
    if (c.prepare_first) {
      ASSERT_ODBC_OK(prepare(stmt, "SELECT n FROM nums"), SQL_HANDLE_STMT, stmt);
      delay_next(c.match, c.method);
      cancel_while_running(stmt, [&] { return SQLExecute(stmt); });
    } else {
      delay_next(c.match, c.method);
      cancel_while_running(stmt, [&] { return prepare(stmt, "SELECT n FROM nums"); });
    }
    expect_usable(stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// A cancel that lands while the call has no request running (here: an execute of a large
// parameter array, still writing its request body) stops the call before it sends anything:
// nothing of the array is inserted, and the statement runs again.
TEST_F(CancelTest, CancelBetweenTheRequestsOfACallStopsItsNextRequest) {
  db().exec("DROP TABLE IF EXISTS bulk");
  db().exec("CREATE TABLE bulk(a INTEGER, s TEXT)");
  constexpr SQLULEN kSets = 200000;
  std::vector<SQLINTEGER> a(kSets);
  std::vector<char> s(kSets * 48, 'x');
  std::vector<SQLLEN> s_len(kSets, 47);
  for (SQLULEN i = 0; i < kSets; ++i) a[i] = static_cast<SQLINTEGER>(i);
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(prepare(stmt, "INSERT INTO bulk VALUES (?, ?)"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a.data(), 0,
                             nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 47, 0, s.data(), 48,
                             s_len.data()),
            SQL_SUCCESS);
  std::atomic<bool> entering{false}, done{false};
  SQLRETURN rc = SQL_SUCCESS;
  const Clock::time_point start = Clock::now();
  std::thread runner([&] {
    entering = true;
    rc = SQLExecute(stmt);
    done = true;
  });
  while (!entering.load() && seconds_since(start) < 10.0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const bool ended_before_cancel = done.load();
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  runner.join();
  ASSERT_FALSE(ended_before_cancel) << "the execute ended within 30 ms: nothing was canceled";
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "HY008")) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_LT(seconds_since(start), 10.0);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM bulk"), "0");

  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0),
            SQL_SUCCESS);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM bulk"), "1");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(CancelTest, CancelHandleOnTheConnection) {
  SQLHSTMT stmt = alloc_stmt();
  cancel_while_running(
      stmt, [&] { return exec_direct(stmt, "SELECT sleep(20000)"); }, SQL_HANDLE_DBC, dbc);
  expect_usable(stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(CancelTest, IdleCancelDoesNotBreakTheNextExecution) {
  SQLHSTMT stmt = alloc_stmt();
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  expect_usable(stmt);
  // Also a statement that was prepared before the cancel.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_ODBC_OK(prepare(stmt, "SELECT n FROM nums WHERE n = 7"), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A service that holds one cursor and one prepared statement per session at most: a statement
// that is canceled and closed must have given both back before the next one runs.
class CancelThenCloseTest : public CancelTest {
 protected:
  void adjust_service(KyvoOptions &options) override {
    options.extra_args = {"--max-cursors-per-session", "1", "--max-prepared-per-session", "1"};
  }
};

// What C++ wrappers do in every statement close: SQLCancel, then SQLFreeStmt or SQLFreeHandle.
// With nothing running the cancel changes nothing, so the releases go out and one cursor at a
// time is held, 1,000 times over, on one connection.
TEST_F(CancelThenCloseTest, CancelBeforeEveryCloseReleasesEverything) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(prepare(stmt, "SELECT n FROM nums WHERE n < 3"), SQL_HANDLE_STMT, stmt);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 1000 && seconds_since(start) < 120; ++i) {
    SCOPED_TRACE(i);
    ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // A new statement each time, freed after the cancel.
  for (int i = 0; i < 1000 && seconds_since(start) < 240; ++i) {
    SCOPED_TRACE(i);
    SQLHSTMT s = alloc_stmt();
    ASSERT_ODBC_OK(exec_direct(s, "SELECT n FROM nums WHERE n = 7"), SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLCancel(s), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  }
  EXPECT_FALSE(driver_log().find("HTTP operation was canceled by callback") != std::string::npos);
}

}  // namespace

namespace {

// A query that never yields a row: the service steps through it until it is stopped.
const char *kEndless =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r WHERE n < 0";

size_t count_in_log(const std::string &log, const std::string &method, const std::string &part) {
  size_t n = 0;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + method + " ") != std::string::npos && line.find(part) != std::string::npos)
      ++n;
  }
  return n;
}

}  // namespace

// Cancels at random points of a query that never yields a row, 200 times on one statement: the
// connection stays usable (no release left unanswered wedges it), every cursor the service
// opened is released, and the disconnect still logs out.
TEST_F(CancelTest, TwoHundredCancelsAtRandomPointsLeaveTheConnectionWorking) {
  SQLHSTMT stmt = alloc_stmt();
  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> delay_ms(5, 40);
  const Clock::time_point start = Clock::now();
  int rounds = 0;
  for (; rounds < 200 && seconds_since(start) < 90; ++rounds) {
    SCOPED_TRACE(rounds);
    const int delay = delay_ms(random);
    std::atomic<bool> returned{false};
    const Clock::time_point round_start = Clock::now();
    std::atomic<int> cancels_in_call{0};
    std::thread canceller([&] {
      // A cancel stops the call it lands in; one that arrives before the call has begun (a
      // loaded host may start it late) finds nothing to stop, so the canceller goes on
      // cancelling until the call returns (bounded).
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      for (int i = 0; i < 200 && !returned.load(); ++i) {
        ++cancels_in_call;
        EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
    SQLRETURN rc = exec_direct(stmt, kEndless);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);  // the cancel may come after the execute
    returned = true;
    canceller.join();
    // The Driver Manager clears a statement's diagnostics in SQLCancel: a cancel after the one
    // that stopped the call may have taken the call's record away.
    const bool records_may_be_gone = cancels_in_call.load() > 1;
    if (rc != SQL_ERROR) {
      // Cancelled between two calls: the next request of the statement is the one stopped.
      SQLCancel(stmt);
      rc = SQLFetch(stmt);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    if (!records_may_be_gone || !diag_records(SQL_HANDLE_STMT, stmt).empty()) {
      EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "HY008")) << diag_text(SQL_HANDLE_STMT, stmt);
    }
    EXPECT_LT(seconds_since(round_start), 5.0);
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  EXPECT_EQ(rounds, 200) << "the rounds took longer than their time";

  // Still working, at once.
  const Clock::time_point check = Clock::now();
  expect_usable(stmt);
  EXPECT_LT(seconds_since(check), 2.0);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  dbc = SQL_NULL_HDBC;

  // The service logs a request after answering it: wait (bounded) for the logout's line.
  ASSERT_EQ(service->request_count("DELETE", "/api/oauth2/token/", 1), 1)
      << "the disconnect did not log out";
  const std::string log = service->service_log();
  const size_t opened = count_in_log(log, "POST", "/cursors");
  EXPECT_GT(opened, 0u);
  EXPECT_EQ(count_in_log(log, "DELETE", "/cursors/"), opened)
      << "a cursor the service opened was not released";
}

// SQLDisconnect and SQLEndTran on a connection while another thread runs a query on it: the
// query is cancelled (HY008 in its thread) and the call goes on, at once rather than when the
// query ends. SQLFreeHandle of the still connected handle is refused at once (HY010).
TEST_F(CancelTest, EndingTheConnectionWhileAnotherThreadRunsAQueryCancelsItFirst) {
  enum class Ending { kDisconnect, kRollback, kCommit };
  for (Ending ending : {Ending::kDisconnect, Ending::kRollback, Ending::kCommit}) {
    SCOPED_TRACE(static_cast<int>(ending));
    SQLHDBC conn = alloc_dbc();
    ASSERT_ODBC_OK(connect(conn), SQL_HANDLE_DBC, conn);
    if (ending != Ending::kDisconnect) {
      ASSERT_ODBC_OK(
          SQLSetConnectAttrW(conn, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
          SQL_HANDLE_DBC, conn);
    }
    SQLHSTMT stmt = alloc_stmt(conn);
    std::atomic<bool> done{false};
    SQLRETURN query_rc = SQL_SUCCESS;
    bool query_canceled = false;
    Clock::time_point query_end;
    std::thread runner([&] {
      query_rc = exec_direct(stmt, kEndless);
      if (SQL_SUCCEEDED(query_rc)) query_rc = SQLFetch(stmt);
      // Taken as the call returns: reading the diagnostics first takes time of its own (on a
      // loaded host, longer than the other thread's answer) and would put the mark after it.
      query_end = Clock::now();
      // Read here, before the other thread's call may free the statement.
      query_canceled = has_sqlstate(SQL_HANDLE_STMT, stmt, "HY008");
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(done.load()) << "the query was not running";
    if (ending == Ending::kDisconnect) {
      // The Driver Manager answers this one itself.
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, conn), SQL_ERROR);
      EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, conn, "HY010")) << diag_text(SQL_HANDLE_DBC, conn);
    }
    const Clock::time_point asked = Clock::now();
    SQLRETURN rc = SQL_ERROR;
    std::atomic<bool> ended{false};
    Clock::time_point answered;
    std::thread ender([&] {
      switch (ending) {
        case Ending::kDisconnect:
          rc = SQLDisconnect(conn);
          break;
        case Ending::kRollback:
          rc = SQLEndTran(SQL_HANDLE_DBC, conn, SQL_ROLLBACK);
          break;
        case Ending::kCommit:
          rc = SQLEndTran(SQL_HANDLE_DBC, conn, SQL_COMMIT);
          break;
      }
      answered = Clock::now();
      ended = true;
    });
    while (!ended.load() && seconds_since(asked) < 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Should it wait for the query, the test cancels the query itself, so as to end.
    EXPECT_TRUE(ended.load()) << "the call waited for the query";
    while (!ended.load() && seconds_since(asked) < 30) {
      SQLCancel(stmt);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended.load());
    ender.join();
    while (!done.load() && seconds_since(asked) < 30)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.load()) << "the query did not end";
    runner.join();
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag_text(SQL_HANDLE_DBC, conn);
    EXPECT_LT(std::chrono::duration<double>(answered - asked).count(), 3.0);
    EXPECT_LE(query_end, answered) << "the call went on while the query still ran";
    EXPECT_EQ(query_rc, SQL_ERROR);
    EXPECT_TRUE(query_canceled);
    if (ending != Ending::kDisconnect) {
      expect_usable(stmt);  // the connection goes on
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      EXPECT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, conn, SQL_ROLLBACK), SQL_HANDLE_DBC, conn);
      EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(conn))) << diag_text(SQL_HANDLE_DBC, conn);
    }
  }
}
