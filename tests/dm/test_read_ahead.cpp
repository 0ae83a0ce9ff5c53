// Reading ahead through the Driver Manager against kyvo-local: the next page is asked for while
// the application reads the current one, in order, one page ahead at most; closing, freeing and
// cancelling stop a read on its way at once; a failed read is reported by the fetch that
// reaches its page, never earlier; ReadAhead=false turns it off.

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

class ReadAheadTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("DROP TABLE IF EXISTS nums");
    db.exec("CREATE TABLE nums(n INTEGER)");
    db.exec(
        "INSERT INTO nums WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE "
        "x < 299) SELECT x FROM c");
  }

  SQLHDBC connect_with(const std::map<std::string, std::string> &extra) {
    auto keys = dsn_keys();
    for (const auto &kv : extra) keys[kv.first] = kv.second;
    const std::string name = "kyvo_ahead" + std::to_string(++dsn_counter);
    config().add_dsn(name, keys);
    SQLHDBC conn = alloc_dbc();
    const SQLRETURN rc = connect(conn, name);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag_text(SQL_HANDLE_DBC, conn);
    return conn;
  }

  void fault(const std::string &match, int status, int count) {
    Json::Value rule;
    rule["match"] = match;
    rule["method"] = "GET";
    rule["status"] = status;
    rule["count"] = count;
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  }
  void delay(const std::string &match, int count = 1) {
    Json::Value rule;
    rule["match"] = match;
    rule["method"] = "GET";
    rule["action"] = "delay";
    rule["delay_ms"] = 20000;
    rule["count"] = count;
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  }

  // The start and size of every page request in the service's log since `from` lines, by
  // start: the service logs a request after answering it, so a page read ahead may be logged
  // before the page it follows.
  struct Page {
    long start, size;
  };
  std::vector<Page> pages(size_t from = 0) {
    std::vector<Page> out;
    const std::vector<std::string> lines = page_requests(settled_log(*service));
    for (size_t i = from; i < lines.size(); ++i) {
      const std::string &l = lines[i];
      out.push_back(
          {std::stol(l.substr(l.find("start=") + 6)), std::stol(l.substr(l.find("size=") + 5))});
    }
    std::sort(out.begin(), out.end(),
              [](const Page &a, const Page &b) { return a.start < b.start; });
    return out;
  }

  int dsn_counter = 0;
};

// With pages of 50 rows, the page after the one being read is asked for as soon as that one
// arrives, and taken without another request when the fetch reaches it; every page is asked
// for once, none skipped. ReadAhead=false asks for each page only when the fetch needs it.
TEST_F(ReadAheadTest, TheNextPageIsAskedForInOrderWhileThisOneIsRead) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "ReadAhead on" : "ReadAhead=false");
    std::map<std::string, std::string> keys = {{"QueryBatchSize", "50"}};
    if (!on) keys["ReadAhead"] = "false";
    SQLHSTMT stmt = alloc_stmt(connect_with(keys));
    const size_t before = page_requests(settled_log(*service)).size();
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    std::vector<Page> seen = pages(before);
    ASSERT_EQ(seen.size(), on ? 2u : 1u);
    EXPECT_EQ(seen[0].start, 0);
    if (on) {
      EXPECT_EQ(seen[1].start, 50);
    }

    // Into the second page: it was read already; the third is read ahead.
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i;
    EXPECT_EQ(v, 50);
    seen = pages(before);
    ASSERT_EQ(seen.size(), on ? 3u : 2u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].start, 50 * static_cast<long>(i));

    // To the end: every page once, in order, and nothing beyond the end.
    int rows = 51;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && rows < 1000) {
      ASSERT_EQ(v, rows);
      ++rows;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows, 300);
    seen = pages(before);
    ASSERT_GE(seen.size(), 6u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].start, 50 * static_cast<long>(i));
    EXPECT_LE(seen.size(), 7u);  // 300 rows: six pages, and the empty one that ends them
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// An application that reads one row and closes costs at most one more page, and a small one:
// pages start small and grow.
TEST_F(ReadAheadTest, OneRowAndCloseCostsOneSmallPageMore) {
  SQLHSTMT stmt = alloc_stmt(connect_with({}));
  const size_t before = page_requests(settled_log(*service)).size();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT a.n FROM nums AS a, nums AS b"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  const std::vector<Page> seen = pages(before);
  ASSERT_LE(seen.size(), 2u);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].start, 0);
  if (seen.size() == 2) {
    EXPECT_EQ(seen[1].start, seen[0].size);
    EXPECT_LE(seen[1].size, 4 * seen[0].size);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A read on its way (the service holds the second page back for 20 seconds) ends at once when
// the cursor is closed, the statement freed or the statement canceled; the statement (or its
// connection) works on afterwards.
TEST_F(ReadAheadTest, CloseFreeAndCancelStopAReadOnItsWay) {
  enum Stop { kCloseCursor, kFreeStmtClose, kFreeHandle, kCancel };
  for (const Stop how : {kCloseCursor, kFreeStmtClose, kFreeHandle, kCancel}) {
    SCOPED_TRACE(static_cast<int>(how));
    SQLHDBC conn = connect_with({{"QueryBatchSize", "100"}});
    SQLHSTMT stmt = alloc_stmt(conn);
    delay("start=100&");
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);  // the read of rows 100-199 is now on its way
    const Clock::time_point at = Clock::now();
    switch (how) {
      case kCloseCursor:
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        break;
      case kFreeStmtClose:
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        break;
      case kFreeHandle:
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        stmt = SQL_NULL_HSTMT;
        break;
      case kCancel:
        // Nothing of the application runs, so this only ends the read (a fetch waiting for
        // the page it reads is canceled with HY008: CancelTest covers that).
        EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        break;
    }
    EXPECT_LT(seconds_since(at), 5.0) << "the stop waited for the read";
    // The connection (and the statement, when it is still there) works on.
    SQLHSTMT next = stmt != SQL_NULL_HSTMT ? stmt : alloc_stmt(conn);
    SQLFreeStmt(next, SQL_CLOSE);
    ASSERT_ODBC_OK(exec_direct(next, "SELECT 41 + 1"), SQL_HANDLE_STMT, next);
    ASSERT_EQ(SQLFetch(next), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, next);
    SQLFreeHandle(SQL_HANDLE_STMT, next);
  }
}

// The query time-out bounds a read ahead as it bounds the fetch's own request: with the service
// holding the second page back, the fetch that reaches it fails with HYT00 after about the
// time-out (the read, then the fetch asking again), not after the service's 20 seconds.
TEST_F(ReadAheadTest, TheQueryTimeOutEndsAReadOnItsWay) {
  SQLHSTMT stmt = alloc_stmt(connect_with({{"QueryBatchSize", "100"}}));
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_QUERY_TIMEOUT, 1), SQL_SUCCESS);
  delay("start=100&", 2);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i;
  const Clock::time_point at = Clock::now();
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "HYT00")) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_LT(seconds_since(at), 10.0);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A page whose read ahead fails is reported by the fetch that reaches it, never earlier: the
// rows before it all arrive. A fault of one request only is mended by the fetch asking again.
TEST_F(ReadAheadTest, AFailedReadIsReportedByTheFetchThatReachesItsPage) {
  struct Case {
    int count;  // requests the fault answers
    bool fails;
    int page;  // rows per page; each case's fault names its own second page
  } cases[] = {{100, true, 50}, {1, false, 60}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    SQLHSTMT stmt = alloc_stmt(connect_with({{"QueryBatchSize", std::to_string(c.page)}}));
    fault("start=" + std::to_string(c.page) + "&", 404, c.count);
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);
    for (int i = 0; i < c.page; ++i) {
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i << diag_text(SQL_HANDLE_STMT, stmt);
      ASSERT_EQ(v, i);
    }
    const SQLRETURN rc = SQLFetch(stmt);
    if (c.fails) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_FALSE(diag_records(SQL_HANDLE_STMT, stmt).empty());
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(v, c.page);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

}  // namespace
