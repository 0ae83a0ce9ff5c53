// Static cursors and positioning through the Driver Manager against kyvo-local: every fetch
// orientation by ODBC's positioning rules, rows the driver no longer holds asked for again by
// their start, the end found by reading on, and SQLSetPos within forward-only and static
// rowsets.

#include <algorithm>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

constexpr SQLUSMALLINT kStatusSentinel = 0xBEEF;
constexpr int kRows = 300;

class ScrollTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    for (const char *t : {"nums", "five"}) db.exec(std::string("DROP TABLE IF EXISTS ") + t);
    db.exec("CREATE TABLE nums(n INTEGER)");
    db.exec(
        "INSERT INTO nums WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE "
        "x < 299) SELECT x FROM c");
    db.exec("CREATE TABLE five(n INTEGER, tenfold INTEGER)");
    db.exec("INSERT INTO five VALUES (0, 0), (1, 10), (2, 20), (3, 30), (4, 40)");
  }

  // A connection through a DSN with these keys added.
  SQLHDBC connect_with(const std::map<std::string, std::string> &extra) {
    auto keys = dsn_keys();
    for (const auto &kv : extra) keys[kv.first] = kv.second;
    const std::string name = "kyvo_scroll" + std::to_string(++dsn_counter);
    config().add_dsn(name, keys);
    SQLHDBC conn = alloc_dbc();
    const SQLRETURN rc = connect(conn, name);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag_text(SQL_HANDLE_DBC, conn);
    return conn;
  }

  // A static cursor over nums with a rowset of `rows` bound to column 1, outputs set.
  struct Rowset {
    std::vector<SQLINTEGER> values;
    std::vector<SQLLEN> ind;
    std::vector<SQLUSMALLINT> status;
    SQLULEN fetched = 0;
    void reset() {
      std::fill(values.begin(), values.end(), -1);
      std::fill(status.begin(), status.end(), kStatusSentinel);
      fetched = 12345;
    }
  };
  SQLHSTMT static_statement(Rowset &r, SQLULEN rows, SQLHDBC conn, const std::string &sql) {
    SQLHSTMT stmt = alloc_stmt(conn);
    r.values.resize(rows);
    r.ind.resize(rows);
    r.status.resize(rows);
    r.reset();
    EXPECT_EQ(set_stmt_attr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), SQL_SUCCESS);
    EXPECT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, rows), SQL_SUCCESS);
    EXPECT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_STATUS_PTR, r.status.data()), SQL_SUCCESS);
    EXPECT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, r.values.data(), sizeof(SQLINTEGER), r.ind.data()),
              SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(exec_direct(stmt, sql))) << diag_text(SQL_HANDLE_STMT, stmt);
    return stmt;
  }

  static SQLULEN row_number(SQLHSTMT stmt) {
    SQLULEN n = 12345;
    EXPECT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    return n;
  }

  // The start of every page request in the service's log since `from` lines.
  std::vector<long> page_starts(size_t from = 0) {
    std::vector<long> out;
    const std::vector<std::string> lines = page_requests(settled_log(*service));
    for (size_t i = from; i < lines.size(); ++i) {
      const size_t at = lines[i].find("start=");
      out.push_back(std::stol(lines[i].substr(at + 6)));
    }
    return out;
  }

  int dsn_counter = 0;
};

// One move of a rowset of 5 over 300 rows (values 0 to 299), each from where the one before
// left the cursor: the rows it selects (first row 1-based, 0 for none), the code and 01S06.
TEST_F(ScrollTest, EveryOrientationMovesByOdbcsRules) {
  struct Move {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int first;  // 1-based first row of the rowset; 0: SQL_NO_DATA
    int rows;
  } moves[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 5},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 6, 5},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 5},
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},  // before the start
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 5},   // from before the start: the first rowset
      {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, 5},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 5},  // would start before row 1: 01S06
      {SQL_FETCH_RELATIVE, 10, SQL_SUCCESS, 11, 5},
      {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 8, 5},
      {SQL_FETCH_RELATIVE, -12, SQL_NO_DATA, 0, 0},  // more than a rowset before row 1
      {SQL_FETCH_RELATIVE, 4, SQL_SUCCESS, 4, 5},    // from before the start: ABSOLUTE 4
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 296, 5},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},     // after the end
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 296, 5},  // from after the end: the last rowset
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 300, 1},
      {SQL_FETCH_RELATIVE, 1, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 298, 3},  // from after the end: ABSOLUTE -3
      {SQL_FETCH_ABSOLUTE, -300, SQL_SUCCESS, 1, 5},
      {SQL_FETCH_ABSOLUTE, -303, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_ABSOLUTE, 301, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_ABSOLUTE, 150, SQL_SUCCESS, 150, 5},
      {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 150, 5},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 5},
  };
  // Pages of 40 rows: rowsets span pages, and most moves leave the page in hand.
  Rowset r;
  SQLHSTMT stmt = static_statement(r, 5, connect_with({{"QueryBatchSize", "40"}}),
                                   "SELECT n FROM nums ORDER BY n");
  for (size_t i = 0; i < std::size(moves); ++i) {
    const Move &m = moves[i];
    SCOPED_TRACE("move " + std::to_string(i) + ": orientation " + std::to_string(m.orientation) +
                 ", offset " + std::to_string(m.offset));
    r.reset();
    ASSERT_EQ(SQLFetchScroll(stmt, m.orientation, m.offset), m.rc)
        << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(has_sqlstate(SQL_HANDLE_STMT, stmt, "01S06"), m.rc == SQL_SUCCESS_WITH_INFO)
        << diag_text(SQL_HANDLE_STMT, stmt);
    if (m.rc == SQL_NO_DATA) continue;
    EXPECT_EQ(r.fetched, static_cast<SQLULEN>(m.rows));
    for (int k = 0; k < 5; ++k) {
      if (k < m.rows) {
        EXPECT_EQ(r.values[k], m.first - 1 + k) << k;
        EXPECT_EQ(r.status[k], SQL_ROW_SUCCESS) << k;
      } else {
        EXPECT_EQ(r.values[k], -1) << k;  // rows beyond the end are not written
        EXPECT_EQ(r.status[k], SQL_ROW_NOROW) << k;
      }
    }
    EXPECT_EQ(row_number(stmt), static_cast<SQLULEN>(m.first));
  }
  SQLLEN count = -2;
  ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, kRows);

  // SQLFetch on a static cursor is FETCH_NEXT.
  r.reset();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(r.values[0], 5);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // A result smaller than the rowset: moves that would start before row 1 but overlap the
  // result give the first (and only) rowset with 01S06.
  Rowset small;
  stmt = static_statement(small, 10, dbc, "SELECT n FROM five ORDER BY n");
  for (SQLSMALLINT o : {SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE}) {
    SCOPED_TRACE(o);
    const SQLRETURN expected = o == SQL_FETCH_LAST ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    ASSERT_EQ(SQLFetchScroll(stmt, o, -7), expected) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(small.fetched, 5u);
    EXPECT_EQ(small.values[0], 0);
    EXPECT_EQ(small.status[5], SQL_ROW_NOROW);
  }
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "01S06"));
  EXPECT_EQ(small.values[4], 4);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(ScrollTest, ExtendedFetchScrollsThroughItsOwnOutputs) {
  Rowset r;
  SQLHSTMT stmt = static_statement(r, 4, connect_with({{"QueryBatchSize", "50"}}),
                                   "SELECT n FROM nums ORDER BY n");
  std::vector<SQLUSMALLINT> own(4, kStatusSentinel);
  SQLULEN own_count = 77;
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 120, &own_count, own.data()), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(own_count, 4u);
  EXPECT_EQ(r.values[0], 119);
  EXPECT_EQ(r.values[3], 122);
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_LAST, 0, &own_count, own.data()), SQL_SUCCESS);
  EXPECT_EQ(r.values[0], 296);
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, -2, &own_count, own.data()), SQL_SUCCESS);
  EXPECT_EQ(own_count, 2u);
  EXPECT_EQ(r.values[1], 299);
  EXPECT_EQ(own[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(own[2], SQL_ROW_NOROW);
  // The statement attributes are not this function's outputs.
  EXPECT_EQ(r.fetched, 12345u);
  EXPECT_EQ(r.status[0], kStatusSentinel);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Keyset-driven requests become static cursors (01S02) that scroll; forward-only cursors still
// refuse to move back with HY106 and leave the position alone.
TEST_F(ScrollTest, KeysetRequestsScrollAndForwardOnlyCursorsRefuse) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN),
            SQL_SUCCESS_WITH_INFO);
  SQLINTEGER v = -1;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM five ORDER BY n"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(v, 4);
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
  EXPECT_EQ(v, 3);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  stmt = alloc_stmt();
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM five ORDER BY n"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  for (SQLSMALLINT o : {SQL_FETCH_PRIOR, SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE}) {
    EXPECT_EQ(SQLFetchScroll(stmt, o, 1), SQL_ERROR) << o;
    EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "HY106")) << diag_text(SQL_HANDLE_STMT, stmt);
  }
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(v, 2);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// LAST on a result whose count the service does not know yet reads on page by page from the
// rows already seen: the requests keep their order for the service.
TEST_F(ScrollTest, LastReadsOnToTheEndInOrder) {
  const size_t before = page_requests(settled_log(*service)).size();
  Rowset r;
  SQLHSTMT stmt = static_statement(r, 3, connect_with({{"QueryBatchSize", "60"}}),
                                   "SELECT n FROM nums ORDER BY n");
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(r.values[0], 297);
  EXPECT_EQ(r.values[2], 299);
  // Each page once, none skipped. (The service logs a request after answering it, so a page
  // read ahead may be logged before the one it follows: the starts are compared sorted.)
  std::vector<long> starts = page_starts(before);
  std::sort(starts.begin(), starts.end());
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), 0);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i], starts[i - 1] + 60) << i;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// With no memory for pages besides the current one, a row left behind is asked for again by
// its start; with the default budget the same moves need no request. Scrolling back one row at
// a time asks for pages that end where the held rows begin, not for a page per row.
TEST_F(ScrollTest, RowsNoLongerHeldAreAskedForAgainByTheirStart) {
  struct Case {
    const char *budget_mb;  // nullptr: the default
    size_t requests_on_return;
  } cases[] = {{"0", 1}, {nullptr, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.budget_mb ? c.budget_mb : "default");
    std::map<std::string, std::string> keys = {{"QueryBatchSize", "50"}};
    if (c.budget_mb) keys["ScrollCacheMB"] = c.budget_mb;
    Rowset r;
    SQLHSTMT stmt = static_statement(r, 1, connect_with(keys), "SELECT n FROM nums ORDER BY n");
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 10), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 261), SQL_SUCCESS);
    EXPECT_EQ(r.values[0], 260);
    size_t before = page_starts().size();
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 10), SQL_SUCCESS);
    EXPECT_EQ(r.values[0], 9);
    std::vector<long> starts = page_starts(before);
    ASSERT_EQ(starts.size(), c.requests_on_return);
    for (long s : starts) EXPECT_LE(s, 9);

    // 100 rows back from row 201, one at a time.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 201), SQL_SUCCESS);
    before = page_starts().size();
    for (int row = 200; row > 100; --row) {
      ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << row;
      ASSERT_EQ(r.values[0], row - 1);
    }
    starts = page_starts(before);
    EXPECT_LE(starts.size(), 3u);
    // Each page ends where the rows held begin: right below the page asked for before it.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i], starts[i - 1] - 50) << i;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// SQLSetPos(SQL_POSITION) makes a row of the rowset the one SQLGetData reads and
// SQL_ATTR_ROW_NUMBER reports, for forward-only blocks and static rowsets alike; a row outside
// the rowset, row 0, other operations and locks are refused and move nothing.
TEST_F(ScrollTest, SetPosPositionsWithinTheRowset) {
  for (const bool scrollable : {false, true}) {
    SCOPED_TRACE(scrollable ? "static" : "forward-only");
    SQLHSTMT stmt = alloc_stmt();
    if (scrollable) {
      ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    }
    ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
    std::vector<SQLINTEGER> bound(3, -1);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, bound.data(), 0, nullptr), SQL_SUCCESS);
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n, tenfold FROM five ORDER BY n"), SQL_HANDLE_STMT,
                   stmt);
    auto column2 = [&]() {
      SQLINTEGER v = -1;
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS)
          << diag_text(SQL_HANDLE_STMT, stmt);
      return v;
    };
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(column2(), 0);  // the rowset's first row until SQLSetPos moves
    for (SQLSETPOSIROW row : {3, 2, 1, 3}) {
      ASSERT_EQ(SQLSetPos(stmt, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
          << diag_text(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(column2(), 10 * static_cast<int>(row - 1)) << row;
      EXPECT_EQ(row_number(stmt), row);
    }
    struct Refused {
      SQLSETPOSIROW row;
      SQLUSMALLINT operation, lock;
      const char *state;
    } refused[] = {
        {4, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY107"},
        {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109"},
        {1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HYC00"},
        {1, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HYC00"},
        {1, SQL_REFRESH, SQL_LOCK_NO_CHANGE, "HYC00"},
        {1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HYC00"},
    };
    for (const Refused &f : refused) {
      SCOPED_TRACE(std::to_string(f.row) + "/" + std::to_string(f.operation) + "/" +
                   std::to_string(f.lock));
      EXPECT_EQ(SQLSetPos(stmt, f.row, f.operation, f.lock), SQL_ERROR);
      EXPECT_EQ(first_sqlstate(stmt), f.state) << diag_text(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(row_number(stmt), 3u);  // still on row 3
    }
    // The next rowset holds rows 4 and 5 only; positioning starts again at its first row.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(column2(), 30);
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(column2(), 40);
    EXPECT_EQ(row_number(stmt), 5u);
    EXPECT_EQ(SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(first_sqlstate(stmt), "HY107");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

}  // namespace
