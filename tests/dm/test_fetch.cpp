// Paging and block fetches through the Driver Manager against kyvo-local: rows into bound
// arrays, row-status and rows-fetched outputs, where blocks stop, what the page requests ask
// for, and repositioning to the first row.

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

constexpr SQLUSMALLINT kStatusSentinel = 0xBEEF;
constexpr SQLINTEGER kValueSentinel = 0x5A5A5A5A;
constexpr SQLLEN kLenSentinel = -777;

class FetchTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    for (const char *t : {"five", "nums", "empty", "stamped", "mixed"})
      db.exec(std::string("DROP TABLE IF EXISTS ") + t);
    db.exec("CREATE TABLE five(n INTEGER)");
    db.exec("INSERT INTO five VALUES (0),(1),(2),(3),(4)");
    db.exec("CREATE TABLE nums(n INTEGER)");
    db.exec(
        "INSERT INTO nums WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE "
        "x < 299) SELECT x FROM c");
    db.exec("CREATE TABLE empty(n INTEGER)");
    db.exec("CREATE TABLE stamped(ts TIMESTAMP, s TEXT)");
    db.exec("INSERT INTO stamped VALUES ('2024-03-05T07:08:09', '2024-03-05T07:08:09')");
    // Rows whose values succeed, are cut (s longer than 5 bytes), need an indicator (v NULL) or
    // are out of a SMALLINT's range (v), in every order within and across pages of four.
    db.exec("CREATE TABLE mixed(n INTEGER, v INTEGER, s TEXT)");
    db.exec(
        "INSERT INTO mixed VALUES (0, 1, 'abc'), (1, 2, 'abcdefgh'), (2, NULL, 'x'), "
        "(3, 70000, 'y'), (4, 5, 'ok'), (5, NULL, 'toolongtext'), (6, 7, 'zzzzzzzz'), "
        "(7, 8, 'fine'), (8, 9, 'a'), (9, -40000, 'b'), (10, 11, 'c'), (11, 12, 'dddddddd')");
  }
  // A further connection to the same service through a DSN with the given batch size ("": the
  // key is not set); read_ahead false for tests that count the page requests a fetch makes.
  // log_level, when given, is the process's from this connect on.
  SQLHDBC connect_batch(const std::string &batch_size, bool read_ahead = true,
                        const std::string &log_level = "") {
    auto keys = dsn_keys();
    if (!batch_size.empty()) keys["QueryBatchSize"] = batch_size;
    if (!read_ahead) keys["ReadAhead"] = "false";
    if (!log_level.empty()) keys["LogLevel"] = log_level;
    const std::string name = "kyvo_batch" + std::to_string(++dsn_counter);
    config().add_dsn(name, keys);
    SQLHDBC conn = alloc_dbc();
    SQLRETURN rc = connect(conn, name);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag_text(SQL_HANDLE_DBC, conn);
    return conn;
  }

  // A statement with an array of `rows` bound to column 1 and the status outputs set.
  struct Block {
    // The driver holds the addresses of these arrays and of fetched after block_statement(). The
    // Block must therefore outlive the fetches, and the vectors must not be resized in between.
    std::vector<SQLINTEGER> values;
    std::vector<SQLLEN> ind;
    std::vector<SQLUSMALLINT> status;
    // A start value that no fetch here reports, so that a written 0 can be told from no write.
    SQLULEN fetched = 12345;
    // Overwrites in place, which keeps the bound addresses valid. Call it before a fetch whose
    // untouched entries matter; otherwise values from the previous block would still be there.
    void reset() {
      std::fill(values.begin(), values.end(), kValueSentinel);
      std::fill(ind.begin(), ind.end(), -777);
      std::fill(status.begin(), status.end(), kStatusSentinel);
      fetched = 12345;
    }
  };
  SQLHSTMT block_statement(Block &b, SQLULEN rows, SQLHDBC conn = SQL_NULL_HDBC) {
    SQLHSTMT stmt = alloc_stmt(conn);
    // The vectors get their final size before data() is handed to the driver, as a later resize
    // could move them.
    b.values.resize(rows);
    b.ind.resize(rows);
    b.status.resize(rows);
    b.reset();
    EXPECT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, rows), SQL_SUCCESS);
    EXPECT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_STATUS_PTR, b.status.data()), SQL_SUCCESS);
    EXPECT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched), SQL_SUCCESS);
    // Column-wise binding: row i goes to values[i] and ind[i], both starting at the addresses
    // given here.
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, b.values.data(), sizeof(SQLINTEGER), b.ind.data()),
              SQL_SUCCESS);
    return stmt;
  }

  int dsn_counter = 0;
};

// A block that is only partly filled is still SQL_SUCCESS; the count and the row statuses tell the
// application where the rows end.
TEST_F(FetchTest, FiveRowsIntoAnArrayOfTen) {
  Block b;
  SQLHSTMT stmt = block_statement(b, 10);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM five ORDER BY n"), SQL_HANDLE_STMT, stmt);

  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(b.fetched, 5u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i < 5) {
      EXPECT_EQ(b.status[i], SQL_ROW_SUCCESS);
      EXPECT_EQ(b.values[i], i);
      EXPECT_EQ(b.ind[i], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
    } else {
      EXPECT_EQ(b.status[i], SQL_ROW_NOROW);
      EXPECT_EQ(b.values[i], kValueSentinel);  // rows that do not exist are not written
      EXPECT_EQ(b.ind[i], -777);
    }
  }

  b.reset();
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(b.fetched, 0u);
  // At the end of the data an array of several rows still gets its statuses written, unlike the
  // single-row case in EmptyResultWithArraySizeOneLeavesStatusAlone.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.status[i], SQL_ROW_NOROW) << i;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.values[i], kValueSentinel) << i;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A rowset holds the next rows of the result whatever the service's page size: a block
// that reaches the end of a page goes on in the next one (node's odbc package, for one, takes
// a short rowset for the end of the result), and SQLSetPos reaches rows of both pages.
TEST_F(FetchTest, BlocksGoOnIntoTheNextPage) {
  Block b;
  SQLHSTMT stmt = block_statement(b, 250, connect_batch("200"));
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);

  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(b.fetched, 250u);
  for (int i = 0; i < 250; ++i) {
    EXPECT_EQ(b.status[i], SQL_ROW_SUCCESS) << i;
    EXPECT_EQ(b.values[i], i) << i;
  }
  // Rows of the first page and of the second, read again through SQLSetPos and SQLGetData.
  for (SQLSETPOSIROW row : {SQLSETPOSIROW{220}, SQLSETPOSIROW{5}, SQLSETPOSIROW{201},
                            SQLSETPOSIROW{200}, SQLSETPOSIROW{250}}) {
    ASSERT_EQ(SQLSetPos(stmt, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << row << diag_text(SQL_HANDLE_STMT, stmt);
    SQLINTEGER value = kValueSentinel;
    SQLLEN ind = 0;
    ASSERT_ODBC_OK(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &ind), SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(value, static_cast<SQLINTEGER>(row) - 1) << row;
    SQLULEN number = 0;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, row);
  }

  b.reset();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(b.fetched, 50u);
  for (int i = 0; i < 250; ++i) {
    EXPECT_EQ(b.status[i], i < 50 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << i;
    EXPECT_EQ(b.values[i], i < 50 ? 250 + i : kValueSentinel) << i;
  }

  b.reset();
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(b.fetched, 0u);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// What each page request asks for, from the service's request log.
struct PageRequestCase {
  const char *batch_size;  // "" : not configured
  SQLULEN query_timeout;
  const char *expect_size;        // the first page
  const char *expect_later_size;  // the pages after it
  const char *expect_wait;
};

TEST_F(FetchTest, PageRequestsFollowBatchSizeAndTimeout) {
  const PageRequestCase cases[] = {
      {"", 0, "size=200", "size=800", "wait=1170000"},  // without a size, pages grow
      {"0", 30, "size=200", "size=800", "wait=30000"},
      {"60000", 0, "size=50000", "size=50000", "wait=1170000"},
      // a longer time-out does not lengthen the wait
      {"100", 2000, "size=100", "size=100", "wait=1170000"},
  };
  for (const PageRequestCase &c : cases) {
    SCOPED_TRACE(std::string("QueryBatchSize=") + c.batch_size + " timeout " +
                 std::to_string(c.query_timeout));
    const size_t earlier = page_requests(settled_log(*service)).size();
    SQLHSTMT stmt = alloc_stmt(connect_batch(c.batch_size));
    if (c.query_timeout) {
      ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_QUERY_TIMEOUT, c.query_timeout), SQL_SUCCESS);
    }
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);
    SQLRETURN rc;
    int rows = 0;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && rows < 1000) ++rows;
    EXPECT_EQ(rc, SQL_NO_DATA) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows, 300);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    std::vector<std::string> pages = page_requests(settled_log(*service));
    pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(earlier));
    ASSERT_FALSE(pages.empty());
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(pages[i]);
      EXPECT_NE(pages[i].find(i == 0 ? c.expect_size : c.expect_later_size), std::string::npos);
      EXPECT_NE(pages[i].find(c.expect_wait), std::string::npos);
      // Only the first page of the result asks for the schema.
      EXPECT_NE(pages[i].find(i == 0 ? "schema=true" : "schema=false"), std::string::npos);
    }
    if (std::string(c.expect_size) == "size=100") {
      EXPECT_EQ(pages.size(), 3u);  // 0, 100, 200; the third page reports the total
    }
  }
}

// With the default array size of one, reaching the end writes the fetched count as 0 but not the
// row status. A second fetch past the end gives the same result.
TEST_F(FetchTest, EmptyResultWithArraySizeOneLeavesStatusAlone) {
  SQLHSTMT stmt = alloc_stmt();
  SQLUSMALLINT status = kStatusSentinel;
  SQLULEN fetched = 99;
  ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_STATUS_PTR, &status), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM empty"), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(status, kStatusSentinel);
  EXPECT_EQ(fetched, 0u);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(FetchTest, FetchFirstRepositionsWithAndWithoutANewRequest) {
  SQLHSTMT stmt = alloc_stmt(connect_batch("100", false));
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(v, 2);

  // The first page is still held: back to row 0 with no request.
  size_t before = page_requests(settled_log(*service)).size();
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(page_requests(settled_log(*service)).size(), before);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(v, 1);

  // Refused orientations leave the position alone.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "HY106")) << diag_text(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(v, 2);

  // Move into the second page, then back: the first page is requested again.
  for (int i = 3; i <= 150; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << i;
  EXPECT_EQ(v, 150);
  before = page_requests(settled_log(*service)).size();
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(v, 0);
  const std::vector<std::string> pages = page_requests(settled_log(*service));
  ASSERT_EQ(pages.size(), before + 1);
  EXPECT_NE(pages.back().find("start=0&"), std::string::npos) << pages.back();
  int rows = 1;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && rows < 1000) ++rows;
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(rows, 300);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// SQLExtendedFetch takes its own count and status array, while the column values still go to the
// buffers bound with SQLBindCol.
TEST_F(FetchTest, ExtendedFetchReportsThroughItsArguments) {
  Block b;
  SQLHSTMT stmt = block_statement(b, 4);
  std::vector<SQLUSMALLINT> own_status(4, kStatusSentinel);
  SQLULEN own_count = 77;
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM five ORDER BY n"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &own_count, own_status.data()), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(own_count, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(own_status[i], SQL_ROW_SUCCESS);
  // The statement attributes are not the outputs of this call.
  EXPECT_EQ(b.fetched, 12345u);
  EXPECT_EQ(b.status[0], kStatusSentinel);
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &own_count, own_status.data()), SQL_SUCCESS);
  // Five rows in blocks of four leave one for the second call: value 4 in the first array element,
  // and no row in the second.
  EXPECT_EQ(own_count, 1u);
  EXPECT_EQ(b.values[0], 4);
  EXPECT_EQ(own_status[1], SQL_ROW_NOROW);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(FetchTest, GetDataAfterABlockReadsTheRowsetsFirstRow) {
  Block b;
  SQLHSTMT stmt = block_statement(b, 3);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n, n * 10 FROM five ORDER BY n"), SQL_HANDLE_STMT, stmt);
  // Starts at -1 so that the 0 expected from the first row proves a write.
  SQLINTEGER v = -1;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(b.fetched, 2u);
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  // The first block holds n = 0 to 2, so the second starts at n = 3 and column 2 of its first row
  // is 3 * 10.
  EXPECT_EQ(v, 30);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A fetch converts into the bindings as they stand at that call: the column bound again in
// another C type, its record changed through the descriptor functions, a new value behind the
// bind offset pointer (no call tells the driver) and a row-wise binding each take effect at
// the next fetch, for every row of the block, and the buffers left behind are not written.
TEST_F(FetchTest, BindingChangesTakeEffectAtTheNextFetch) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 2), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n, n * 2 FROM nums ORDER BY n"), SQL_HANDLE_STMT, stmt);

  // Rows 0 and 1: column 1 as text.
  char text[2][8];
  SQLLEN text_ind[2] = {0, 0};
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text[0], text_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_STREQ(text[0], "0");
  EXPECT_STREQ(text[1], "1");
  EXPECT_EQ(text_ind[0], 1);
  EXPECT_EQ(text_ind[1], 1);

  // Rows 2 and 3: the same column bound again as SQLINTEGER.
  SQLINTEGER ints[2] = {-1, -1};
  SQLLEN int_ind[2] = {0, 0};
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ints, 0, int_ind), SQL_SUCCESS);
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(ints[0], 2);
  EXPECT_EQ(ints[1], 3);
  EXPECT_EQ(int_ind[0], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
  EXPECT_EQ(text[0][0], 'x');
  EXPECT_EQ(text[1][0], 'x');

  // Rows 4 and 5: the record made an SQLBIGINT binding through the ARD.
  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  SQLBIGINT bigs[2] = {-1, -1};
  ASSERT_ODBC_OK(
      SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SBIGINT), 0),
      SQL_HANDLE_DESC, ard);
  ASSERT_ODBC_OK(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, bigs, 0), SQL_HANDLE_DESC, ard);
  ints[0] = ints[1] = -1;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(bigs[0], 4);
  EXPECT_EQ(bigs[1], 5);
  EXPECT_EQ(int_ind[1], static_cast<SQLLEN>(sizeof(SQLBIGINT)));
  EXPECT_EQ(ints[0], -1);

  // Rows 6 to 9: column-wise arrays moved by a bind offset of 8, then 16 bytes: two SQLINTEGER
  // elements and one length entry further, then four and two.
  SQLINTEGER slots[6];
  SQLLEN slot_ind[4];
  std::fill(std::begin(slots), std::end(slots), kValueSentinel);
  std::fill(std::begin(slot_ind), std::end(slot_ind), -777);
  SQLLEN offset = 8;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, slots, 0, slot_ind), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(slots[0], kValueSentinel);
  EXPECT_EQ(slots[1], kValueSentinel);
  EXPECT_EQ(slots[2], 6);
  EXPECT_EQ(slots[3], 7);
  EXPECT_EQ(slot_ind[0], -777);
  EXPECT_EQ(slot_ind[1], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
  offset = 16;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(slots[2], 6);
  EXPECT_EQ(slots[4], 8);
  EXPECT_EQ(slots[5], 9);
  EXPECT_EQ(slot_ind[3], static_cast<SQLLEN>(sizeof(SQLINTEGER)));

  // Rows 10 and 11: both columns bound row-wise, no offset.
  struct Row {
    SQLINTEGER n;
    SQLLEN n_ind;
    char twice[6];  // an odd size: the next row starts at any offset the structure gives
    SQLLEN twice_ind;
  } rows[2];
  std::memset(rows, 0x5A, sizeof rows);
  ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_BIND_TYPE, sizeof(Row)), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].n, 0, &rows[0].n_ind), SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].twice, sizeof rows[0].twice, &rows[0].twice_ind),
      SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].n, 10 + i);
    EXPECT_EQ(rows[i].n_ind, static_cast<SQLLEN>(sizeof(SQLINTEGER)));
    EXPECT_STREQ(rows[i].twice, std::to_string(2 * (10 + i)).c_str());
    EXPECT_EQ(rows[i].twice_ind, 2);
  }

  // The same binding for the next result, whose column is of another type: a timestamp goes
  // into text in ODBC's form, the same text in a text column as it is.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
  char stamp[32];
  SQLLEN stamp_ind = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, stamp, sizeof stamp, &stamp_ind), SQL_SUCCESS);
  const struct {
    const char *sql;
    const char *text;
  } results[] = {{"SELECT ts FROM stamped", "2024-03-05 07:08:09"},
                 {"SELECT s FROM stamped", "2024-03-05T07:08:09"},
                 {"SELECT ts FROM stamped", "2024-03-05 07:08:09"}};
  for (const auto &r : results) {
    SCOPED_TRACE(r.sql);
    ASSERT_ODBC_OK(exec_direct(stmt, r.sql), SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(stamp, r.text);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A block converts each row on its own: a row's first failure ends that row (the columns after
// it keep what they held), a cut value makes its row SQL_ROW_SUCCESS_WITH_INFO, the other rows
// of the block are delivered, and each record names its row, in the order of the rows, also
// when the block goes on into the next pages. Row-wise, through the bind offset.
TEST_F(FetchTest, EachRowOfABlockHasItsOwnOutcome) {
  struct Row {
    SQLINTEGER n;
    SQLLEN n_ind;
    SQLSMALLINT v;  // bound without an indicator
    char s[6];
    SQLLEN s_len;
  };
  struct Expected {
    const char *s;  // nullptr: not written
    SQLLEN s_len;
  };
  const auto check = [](const std::vector<Row> &rows, const std::vector<Expected> &expected,
                        int first_n) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      const Row &r = rows[i + 1];  // the bind offset is one row
      EXPECT_EQ(r.n, static_cast<SQLINTEGER>(first_n + i));
      if (expected[i].s != nullptr) {
        EXPECT_STREQ(r.s, expected[i].s);
        EXPECT_EQ(r.s_len, expected[i].s_len);
      } else {
        EXPECT_EQ(r.s[0], 0x5A) << "written after the row failed";
        EXPECT_EQ(r.s_len, kLenSentinel);
      }
    }
  };
  // Converted row by row while every line is logged, a column at a time otherwise: the same.
  for (const char *level : {"WARN", "TRACE"}) {
    SCOPED_TRACE(level);
    SQLHSTMT stmt = alloc_stmt(connect_batch("4", true, level));
    std::vector<Row> rows(11);
    std::vector<SQLUSMALLINT> status(10, kStatusSentinel);
    SQLULEN fetched = 0;
    SQLLEN offset = sizeof(Row);
    auto reset = [&] {
      std::memset(rows.data(), 0x5A, rows.size() * sizeof(Row));
      for (Row &r : rows) r.s_len = kLenSentinel;
      std::fill(status.begin(), status.end(), kStatusSentinel);
    };
    reset();
    ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 10), SQL_SUCCESS);
    ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data()), SQL_SUCCESS);
    ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
    ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_BIND_TYPE, sizeof(Row)), SQL_SUCCESS);
    ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].n, 0, &rows[0].n_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SSHORT, &rows[0].v, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, rows[0].s, sizeof rows[0].s, &rows[0].s_len),
              SQL_SUCCESS);
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n, v, s FROM mixed ORDER BY n"), SQL_HANDLE_STMT,
                   stmt);

    auto records = [&stmt] {
      std::vector<std::pair<std::string, SQLLEN>> out;
      for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6];
        SQLINTEGER native = 0;
        SQLWCHAR text[512];
        SQLSMALLINT text_len = 0;
        if (!SQL_SUCCEEDED(
                SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, i, state, &native, text, 512, &text_len)))
          break;
        SQLLEN row = 0;
        SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
        out.emplace_back(U8(state), row);
      }
      return out;
    };
    using Records = std::vector<std::pair<std::string, SQLLEN>>;

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(fetched, 10u);
    EXPECT_EQ(status, (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO,
                                                 SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_SUCCESS,
                                                 SQL_ROW_ERROR, SQL_ROW_SUCCESS_WITH_INFO,
                                                 SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR}));
    EXPECT_EQ(
        records(),
        (Records{
            {"01004", 2}, {"22002", 3}, {"22003", 4}, {"22002", 6}, {"01004", 7}, {"22003", 10}}));
    check(rows,
          {{"abc", 3},
           {"abcde", 8},
           {nullptr, 0},
           {nullptr, 0},
           {"ok", 2},
           {nullptr, 0},
           {"zzzzz", 8},
           {"fine", 4},
           {"a", 1},
           {nullptr, 0}},
          0);
    EXPECT_EQ(rows[1].v, 1);
    EXPECT_EQ(rows[9].v, 9);
    EXPECT_EQ(rows[0].n, 0x5A5A5A5A) << "the bind offset was not applied";

    reset();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(
        std::vector<SQLUSMALLINT>(status.begin(), status.begin() + 3),
        (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_NOROW}));
    EXPECT_EQ(records(), (Records{{"01004", 2}}));
    check(rows, {{"c", 1}, {"ddddd", 8}}, 10);
    EXPECT_EQ(rows[3].s_len, kLenSentinel) << "a row past the result's end was written";
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// Pages the service answers in a chosen form, through its fault-injection resource: a result
// whose count stays unknown (-1) until a page comes back empty, and a page without rows
// while the count says more are to come.
class CannedPagesTest : public FetchTest {
 protected:
  // Makes the service answer GET requests whose text matches with status 200 and the given data.
  // The data is pasted into the body as it stands, so it must be valid JSON. A failed ASSERT in
  // here leaves only this helper, not the calling test.
  void canned_page(const std::string &match, const std::string &data) {
    Json::Value rule;
    rule["match"] = match;
    rule["method"] = "GET";
    rule["action"] = "status";
    rule["status"] = 200;
    rule["body"] = "{\"data\":" + data + "}";
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  }
};

// With a total of -1 the driver can't tell from the count when to stop. It delivers 10 to 13 from
// two pages, asks for start=4, and takes the empty page as the end; the total of 4 reported there
// becomes the row count.
TEST_F(CannedPagesTest, UnknownTotalIsPagedToItsEnd) {
  SQLHDBC conn = connect_batch("2");
  // Only the first page carries the schema, because later requests ask for schema=false.
  const char *schema = R"("schema":{"columns":[{"name":"n","dataType":{"type":"INTEGER"}}]})";
  canned_page("start=0&", std::string(R"({"rows":[[10],[11]],"totalRows":-1,)") + schema + "}");
  canned_page("start=2&", R"({"rows":[[12],[13]],"totalRows":-1})");
  canned_page("start=4&", R"({"rows":[],"totalRows":4})");
  SQLHSTMT stmt = alloc_stmt(conn);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  // The rows come from the canned pages, not from nums, though the statement still has to execute.
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums"), SQL_HANDLE_STMT, stmt);
  std::vector<int> seen;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && seen.size() < 10) seen.push_back(v);
  EXPECT_EQ(rc, SQL_NO_DATA) << diag_text(SQL_HANDLE_STMT, stmt);
  // The loop stops after ten rows, so paging that never ends fails here instead of hanging.
  EXPECT_EQ(seen, (std::vector<int>{10, 11, 12, 13}));
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
  // Past the end: no further request, and no row to read.
  const size_t pages = page_requests(settled_log(*service)).size();
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(page_requests(settled_log(*service)).size(), pages);
  SQLINTEGER x = 0;
  // Once SQLFetch has returned SQL_NO_DATA there is no current row, hence the invalid cursor state
  // 24000.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &x, 0, &ind), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "24000")) << diag_text(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The count promises ten rows, but the page at start=2 has none. The fetch reports the end instead
// of asking for the same page over and over.
TEST_F(CannedPagesTest, AnEmptyPageBeforeTheEndEndsTheFetch) {
  SQLHDBC conn = connect_batch("2");
  const char *schema = R"("schema":{"columns":[{"name":"n","dataType":{"type":"INTEGER"}}]})";
  canned_page("start=0&", std::string(R"({"rows":[[1],[2]],"totalRows":10,)") + schema + "}");
  canned_page("start=2&", R"({"rows":[],"totalRows":10})");
  Block b;
  // The array is one row larger than the page, so the first block stops at two rows and the empty
  // page is met only by the second fetch.
  SQLHSTMT stmt = block_statement(b, 3, conn);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM nums"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(b.fetched, 2u);
  b.reset();
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(b.fetched, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.values[i], kValueSentinel);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.status[i], SQL_ROW_NOROW);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(CannedPagesTest, AFailedPageRequestIsRetriedByTheNextFetch) {
  // The fault is one request's: read ahead, the failed read is asked for again by the fetch
  // (test_read_ahead.cpp); this is the fetch's own request failing.
  SQLHDBC conn = connect_batch("2", false);
  Json::Value rule;
  rule["match"] = "start=2&";
  rule["method"] = "GET";
  rule["status"] = 404;
  ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  Block b;
  SQLHSTMT stmt = block_statement(b, 2, conn);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM five ORDER BY n"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(b.values[1], 1);

  b.reset();
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_FALSE(diag_records(SQL_HANDLE_STMT, stmt).empty());
  EXPECT_EQ(b.fetched, 0u);
  EXPECT_EQ(b.status[0], SQL_ROW_ERROR);
  EXPECT_EQ(b.status[1], SQL_ROW_NOROW);
  EXPECT_EQ(b.values[0], kValueSentinel);

  // The position did not move: the same page is asked for again and delivered.
  b.reset();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(b.fetched, 2u);
  EXPECT_EQ(b.values[0], 2);
  EXPECT_EQ(b.values[1], 3);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace
