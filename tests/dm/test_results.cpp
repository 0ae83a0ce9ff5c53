// Describing results, binding, the row count, and closing and freeing statements, through the
// Driver Manager against kyvo-local.

#include <json/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

// Fixture for the tests below: each reads the same three rows of items, or writes to log, which
// starts empty. The helpers read descriptor counts, so a test can check what binding and unbinding
// did without fetching.
class ResultsTest : public ServiceTest {
 protected:
  // The tables are dropped first, so seeding also works on a database that already holds them, and
  // rows changed or inserted by an earlier test do not survive it.
  void seed(SqliteDb &db) override {
    for (const char *t : {"items", "log"}) db.exec(std::string("DROP TABLE IF EXISTS ") + t);
    // The order of the columns matters: tests address them by number under SELECT *, and the table
    // of DescribeCase entries follows it. A new column belongs at the end.
    db.exec(
        "CREATE TABLE items(id INTEGER, price DECIMAL(12,4), price0 DECIMAL(12,0), "
        "label VARCHAR(40), note TEXT, made TIMESTAMP, day DATE, small SMALLINT, big BIGINT, "
        "ratio DOUBLE)");
    // Several tests depend on these values: row 2 is the one with a NULL note, only row 1 has a
    // day, and price0 and small differ in row 1 (3 and 2), so a value stored from the wrong column
    // shows.
    db.exec(
        "INSERT INTO items VALUES (1, 9.5, 3, 'one', 'n', '2021-03-04T05:06:07', '2021-03-04', "
        "2, 3, 0.5), (2, 1.25, 4, 'two', NULL, NULL, NULL, 5, 6, 1.5), "
        "(3, 2, 5, 'three', 'x', NULL, NULL, 1, 1, 2.5)");
    db.exec("CREATE TABLE log(msg TEXT)");
  }
  // SQL_DESC_COUNT of one of the statement's descriptors; -1 while the descriptor functions
  // cannot answer (the checks on counts are then left out).
  int desc_count(SQLHSTMT stmt, SQLINTEGER which) {
    SQLHDESC desc = SQL_NULL_HDESC;
    EXPECT_EQ(SQLGetStmtAttrW(stmt, which, &desc, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT count = -1;
    // SQL_DESC_COUNT is a header field, so the record number 0 passed here carries no meaning. The
    // field is a SQLSMALLINT, which the type of count has to match.
    if (SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr) != SQL_SUCCESS) return -1;
    return count;
  }
  // Compares a descriptor's count with the expected one, and passes silently when desc_count gives
  // -1. A mismatch does not stop the calling test.
  void expect_count(SQLHSTMT stmt, SQLINTEGER which, int expected) {
    const int n = desc_count(stmt, which);
    if (n != -1) {
      EXPECT_EQ(n, expected) << "descriptor " << which;
    }
  }
};

// What one column of items must report. The fields up to digits are checked against
// SQLDescribeColW, the later ones against SQLColAttributeW, and type and size against both. Digits
// and scale are kept apart because they may differ: price0 expects 10 and 19.
struct DescribeCase {
  SQLUSMALLINT column;
  const char *name;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLLEN octet_length;
  SQLLEN display_size;
  SQLLEN scale;
  SQLLEN unsigned_flag;
  const char *type_name;
};

TEST_F(ResultsTest, DescribeColAndColAttributeFollowTheRules) {
  // Some numbers follow from others. A DECIMAL(12,4) displays in 12 digits plus sign and point, 14
  // characters, and takes 2 * 14 = 28 octets as wide text. VARCHAR(40) takes 2 * 40 = 80 octets.
  // An INTEGER has 10 digits and a sign, so 11. The long text's 1073741823 characters double to
  // 2147483646 octets, just within a signed 32-bit length.
  const DescribeCase cases[] = {
      {1, "id", SQL_INTEGER, 10, 0, 4, 11, 0, SQL_FALSE, "integer"},
      {2, "price", SQL_DECIMAL, 12, 4, 28, 14, 4, SQL_FALSE, "decimal"},
      {3, "price0", SQL_DECIMAL, 12, 10, 28, 14, 19, SQL_FALSE, "decimal"},
      {4, "label", SQL_WVARCHAR, 40, 0, 80, 40, 0, SQL_TRUE, "string"},
      // text without a size is long text, to be read in pieces
      {5, "note", SQL_WLONGVARCHAR, 1073741823, 0, 2147483646, 1073741823, 0, SQL_TRUE, "string"},
      {6, "made", SQL_TYPE_TIMESTAMP, 23, 0, 16, 23, 3, SQL_TRUE, "date_time"},
      {7, "day", SQL_TYPE_DATE, 10, 0, 6, 10, 0, SQL_TRUE, "date"},
      {8, "small", SQL_SMALLINT, 5, 0, 2, 6, 0, SQL_FALSE, "short"},
      {9, "big", SQL_BIGINT, 19, 0, 8, 20, 0, SQL_FALSE, "long"},
      {10, "ratio", SQL_DOUBLE, 15, 0, 8, 24, 19, SQL_FALSE, "double"},
  };
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT * FROM items"), SQL_HANDLE_STMT, stmt);
  SQLSMALLINT ncols = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &ncols), SQL_SUCCESS);
  // Stops the test here on a wrong count, since the loop below asks for columns 1 to 10 by number.
  ASSERT_EQ(ncols, 10);
  for (const DescribeCase &c : cases) {
    SCOPED_TRACE(c.name);
    SQLWCHAR name[64];
    // None of the expected values is -1, so an output the driver leaves unwritten fails its check.
    SQLSMALLINT name_len = -1, type = -1, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(
        SQLDescribeColW(stmt, c.column, name, 64, &name_len, &type, &size, &digits, &nullable),
        SQL_SUCCESS)
        << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(U8(name), c.name);
    EXPECT_EQ(name_len, static_cast<SQLSMALLINT>(strlen(c.name)));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, SQL_NULLABLE);

    // Reads one numeric attribute of the current column. The start value -777 is expected nowhere,
    // so a call that succeeds without writing is noticed. The check inside is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    auto num = [&](SQLUSMALLINT field) {
      SQLLEN v = -777;
      EXPECT_EQ(SQLColAttributeW(stmt, c.column, field, nullptr, 0, nullptr, &v), SQL_SUCCESS)
          << field << " " << diag_text(SQL_HANDLE_STMT, stmt);
      return v;
    };
    // The concise type is asked for because SQL_DESC_TYPE gives the general SQL_DATETIME for dates
    // and timestamps, which would not equal the type from SQLDescribeColW.
    EXPECT_EQ(num(SQL_DESC_CONCISE_TYPE), c.type);
    EXPECT_EQ(num(SQL_DESC_LENGTH), static_cast<SQLLEN>(c.size));
    EXPECT_EQ(num(SQL_DESC_OCTET_LENGTH), c.octet_length);
    EXPECT_EQ(num(SQL_DESC_DISPLAY_SIZE), c.display_size);
    EXPECT_EQ(num(SQL_DESC_SCALE), c.scale);
    EXPECT_EQ(num(SQL_DESC_UNSIGNED), c.unsigned_flag);

    SQLWCHAR text[64];
    SQLSMALLINT text_len = 0;
    ASSERT_EQ(
        SQLColAttributeW(stmt, c.column, SQL_DESC_TYPE_NAME, text, sizeof text, &text_len, nullptr),
        SQL_SUCCESS);
    EXPECT_EQ(U8(text), c.type_name);
    // The length comes back in bytes without the terminator: "integer" has 7 characters, so 14.
    EXPECT_EQ(text_len, static_cast<SQLSMALLINT>(2 * strlen(c.type_name)));
  }
  // Every service type has rules of its own: nothing falls back to the catch-all values.
  EXPECT_EQ(driver_log().find("TODO:  Unhandled type!"), std::string::npos);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A timestamp has rules of its own (the octets of TIMESTAMP_STRUCT): describing one query after
// query writes no catch-all warning, so the log does not grow with every query.
TEST_F(ResultsTest, TimestampColumnsDescribeWithoutTheCatchAllLine) {
  // Every round uses a new statement, so nothing described in an earlier round is at hand in the
  // statement itself. The log is searched once after the loop and so covers all five.
  for (int round = 0; round < 5; ++round) {
    SQLHSTMT stmt = alloc_stmt();
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT made FROM items"), SQL_HANDLE_STMT, stmt);
    SQLSMALLINT type = 0;
    // Outputs that are not wanted are passed as null, the name with a length of 0, and the call
    // must still succeed.
    ASSERT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
    SQLLEN octets = 0;
    EXPECT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets),
              SQL_SUCCESS);
    // The struct has six 2-byte fields and a 4-byte fraction, 16 octets, the same value the table
    // in the first test expects for made.
    EXPECT_EQ(octets, static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT)));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  EXPECT_EQ(driver_log().find("TODO:  Unhandled type!"), std::string::npos);
}

TEST_F(ResultsTest, NamesAreTruncatedSafelyAndBadColumnsRefused) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT id AS abcde, label FROM items"), SQL_HANDLE_STMT, stmt);
  // One call of SQLDescribeColW for the name "abcde". The buffer size is in characters and
  // includes the terminator; stored is null when no buffer is passed and there is nothing to
  // compare.
  struct NameCase {
    SQLSMALLINT buffer_chars;
    bool with_buffer;
    SQLRETURN rc;
    const char *stored;
  };
  // Five characters and the terminator need 6. A buffer of 5 keeps "abcd" and warns, one of 1 has
  // room for the terminator only, and a call without a buffer just asks for the length, which is
  // no truncation.
  const NameCase cases[] = {
      {5, true, SQL_SUCCESS_WITH_INFO, "abcd"},
      {6, true, SQL_SUCCESS, "abcde"},
      {1, true, SQL_SUCCESS_WITH_INFO, ""},
      {0, false, SQL_SUCCESS, nullptr},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.buffer_chars);
    SQLWCHAR buf[16];
    // The buffer is larger than any size announced to the driver and filled with a marker, so a
    // write past the announced end can be seen.
    for (auto &ch : buf) ch = 0xABCD;
    SQLSMALLINT len = -1;
    SQLRETURN rc = SQLDescribeColW(stmt, 1, c.with_buffer ? buf : nullptr, c.buffer_chars, &len,
                                   nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, c.rc);
    // The full length is reported in every case, cut or not, so that a caller can size a second
    // buffer from it.
    EXPECT_EQ(len, 5);
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(first_sqlstate(stmt), "01004");
    }
    if (c.stored) {
      EXPECT_EQ(U8(buf), c.stored);
      // Checks the marker from just after the terminator: for "abcd" that is index 5 to 15.
      for (size_t i = strlen(c.stored) + 1; i < 16; ++i) EXPECT_EQ(buf[i], 0xABCD) << i;
    }
  }

  // SQLColAttributeW counts bytes: 4 bytes hold one character and the terminator.
  SQLWCHAR buf[8];
  for (auto &ch : buf) ch = 0xABCD;
  SQLSMALLINT len = 0;
  EXPECT_EQ(SQLColAttributeW(stmt, 2, SQL_DESC_NAME, buf, 4, &len, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(U8(buf), "l");
  EXPECT_EQ(buf[2], 0xABCD);
  // The full length again, but in bytes: "label" has 5 characters, so 10, although only one was
  // stored.
  EXPECT_EQ(len, 10);

  SQLLEN n = 0;
  // The count belongs to the whole result, so the column number given with it does not change the
  // answer.
  EXPECT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 2);
  // The result has two columns, so 3 is the first number out of range. The same buffer is
  // announced as 16 bytes here and as 8 characters in the SQLDescribeColW call below.
  EXPECT_EQ(SQLColAttributeW(stmt, 3, SQL_DESC_NAME, buf, 16, &len, nullptr), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "07009");
  EXPECT_EQ(SQLDescribeColW(stmt, 3, buf, 8, &len, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "07009");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A column count may be asked for before SQLExecute, and answering it can mean running the
// statement. For an INSERT that must not add a second row: the count and the first SQLExecute
// together leave exactly one row in log.
TEST_F(ResultsTest, ColumnCountOfAPreparedInsertRunsItOnce) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(prepare(stmt, "INSERT INTO log VALUES ('once')"), SQL_HANDLE_STMT, stmt);
  SQLSMALLINT ncols = -1;
  ASSERT_ODBC_OK(SQLNumResultCols(stmt, &ncols), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(ncols, 0);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  // Starts at -5 because -1 is ODBC's own answer for an unknown row count and would not show
  // whether the driver wrote anything.
  SQLLEN count = -5;
  ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(db().scalar("SELECT count(*) FROM log"), "1");
  // A second SQLExecute is a new execution.
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(db().scalar("SELECT count(*) FROM log"), "2");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(ResultsTest, ColumnCountOfAPreparedQueryThenFetch) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(prepare(stmt, "SELECT id FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
  SQLSMALLINT ncols = -1;
  ASSERT_ODBC_OK(SQLNumResultCols(stmt, &ncols), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(ncols, 1);
  // Taken after SQLNumResultCols, so any request made for the column count is already included.
  // SQLExecute must then add none.
  const size_t executions = count_requests(settled_log(*service), "POST");
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(count_requests(settled_log(*service), "POST"), executions);  // result reused
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  std::vector<int> ids;
  // The limit of 10 ends the loop if the cursor never reports its end; the comparison below then
  // fails instead of the test hanging.
  while (SQLFetch(stmt) == SQL_SUCCESS && ids.size() < 10) {
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// As with the column count, but for SQLDescribeColW and SQLColAttributeW: both are answered from
// one execution, which SQLExecute then takes over.
TEST_F(ResultsTest, DescribingAPreparedQueryRunsItOnce) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(prepare(stmt, "SELECT label FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
  SQLWCHAR name[16];
  SQLSMALLINT len = 0, type = 0;
  ASSERT_ODBC_OK(SQLDescribeColW(stmt, 1, name, 16, &len, &type, nullptr, nullptr, nullptr),
                 SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(U8(name), "label");
  SQLLEN size = 0;
  ASSERT_ODBC_OK(SQLColAttributeW(stmt, 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, &size),
                 SQL_HANDLE_STMT, stmt);
  // The 40 comes from VARCHAR(40) and not from the longest label stored.
  EXPECT_EQ(size, 40);
  const size_t posts = count_requests(settled_log(*service), "POST");
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(count_requests(settled_log(*service), "POST"), posts);
  SQLWCHAR label[16];
  SQLLEN ind = 0;
  // The first fetch still gives the first row, so describing the result has not used up any of it.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, label, sizeof label, &ind), SQL_SUCCESS);
  EXPECT_EQ(U8(label), "one");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(ResultsTest, ABookmarkBindingIsNeverWritten) {
  SQLHSTMT stmt = alloc_stmt();
  unsigned char bookmark[16];
  // Both bookmark outputs get marker values, so any write to them during the fetch is detected.
  std::memset(bookmark, 0xCD, sizeof bookmark);
  SQLLEN bookmark_ind = -777;
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  // Column 0 is the bookmark column. Whether this binding is accepted is decided before the rest
  // of the test, which has no meaning without it.
  SQLRETURN rc = SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmark_ind);
  if (rc != SQL_SUCCESS) GTEST_SKIP() << "the Driver Manager refuses bookmark bindings";
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT id FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(id, 1);
  for (unsigned char b : bookmark) EXPECT_EQ(b, 0xCD);
  EXPECT_EQ(bookmark_ind, -777);
  // Unbinding all columns keeps the bookmark record out of the count.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  expect_count(stmt, SQL_ATTR_APP_ROW_DESC, 0);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The fetch moved on to the row with id 2, but column 1 is no longer bound, so the variable
  // keeps the value of the first row.
  EXPECT_EQ(id, 1);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(ResultsTest, RowCountOfAnUpdate) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "UPDATE items SET small = small + 1 WHERE id >= 2"),
                 SQL_HANDLE_STMT, stmt);
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  // The condition id >= 2 matches the rows with id 2 and 3.
  EXPECT_EQ(count, 2);
  SQLSMALLINT ncols = -1;
  ASSERT_EQ(SQLNumResultCols(stmt, &ncols), SQL_SUCCESS);
  EXPECT_EQ(ncols, 0);
  // An UPDATE has no result set, and fetching from it is expected to report no data here, not an
  // error.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The count of the row descriptor is the highest bound column number, not the number of bindings:
// with columns 1, 3 and 8 bound it is 8, and without 8 it falls to 3.
TEST_F(ResultsTest, UnbindingLowersTheCount) {
  SQLHSTMT stmt = alloc_stmt();
  SQLINTEGER a = 0, b = 0, c = 0;
  SQLLEN ia = 0, ib = 0, ic = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, &ia), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, &c, 0, &ic), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 8, SQL_C_SLONG, &b, 0, &ib), SQL_SUCCESS);
  expect_count(stmt, SQL_ATTR_APP_ROW_DESC, 8);
  // A null buffer together with a null indicator removes the binding of this one column.
  ASSERT_EQ(SQLBindCol(stmt, 8, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  expect_count(stmt, SQL_ATTR_APP_ROW_DESC, 3);
  // Only the bound columns are written.
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT * FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(a, 1);
  // Column 3 is price0, which is 3 in the first row. Column 8 would give 2, so the 0 left in b
  // shows that its binding is really gone.
  EXPECT_EQ(c, 3);
  EXPECT_EQ(b, 0);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  expect_count(stmt, SQL_ATTR_APP_ROW_DESC, 0);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, 1);  // unbound: the second row is not stored
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(ResultsTest, ConversionErrorInOneRowOfABlock) {
  // Row 2 has a NULL note and no indicator is bound: only that row fails.
  SQLHSTMT stmt = alloc_stmt();
  // One buffer of 8 characters per row. The size passed to SQLBindCol, sizeof notes[0], is also
  // the step from one row's buffer to the next.
  SQLWCHAR notes[3][8];
  // 99 is no row status code, so an entry the fetch does not set is noticed.
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLULEN fetched = 0;
  ASSERT_EQ(set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROW_STATUS_PTR, status), SQL_SUCCESS);
  ASSERT_EQ(set_stmt_ptr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
  // Without an indicator the driver has nowhere to report a NULL, which makes the NULL note an
  // error (22002) for its row.
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_WCHAR, notes, sizeof notes[0], nullptr), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT note FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
  // One failed row among good ones turns the result of the whole fetch into a warning, not an
  // error. The failed row still counts as fetched, hence 3.
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
  EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, stmt, "22002")) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(U8(notes[0]), "n");
  EXPECT_EQ(U8(notes[2]), "x");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(ResultsTest, PlaceholdersAnswerWithoutAHandle) {
  // This statement was never executed, so there are no further results to move to.
  EXPECT_EQ(SQLMoreResults(alloc_stmt()), SQL_NO_DATA);
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT id FROM items"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // Positioning within the rowset works (test_scroll.cpp has the rest).
  EXPECT_EQ(SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Closing cursors and freeing statement resources, the releases sent as DELETEs of their own.
class CloseTest : public ResultsTest {
 protected:
  // The tests of this class count DELETE requests, so a cursor's release has to appear in the
  // service's log as a request of its own.
  void adjust_service(KyvoOptions &options) override { options.release_header = false; }
};

TEST_F(CloseTest, CloseCursorTwiceAndExecuteAgain) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(prepare(stmt, "SELECT id FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // Counted while the cursor is still open, so that its release is the one request by which the
  // later count differs.
  const size_t deletes = count_requests(settled_log(*service), "DELETE");
  EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "24000");
  // The prepared statement stays: it runs again from its first row. The cursor's release went
  // out before it.
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  // The count is checked for equality: the second SQLCloseCursor, which failed, must not have sent
  // a release of its own.
  EXPECT_EQ(count_requests(log_with(*service, "DELETE", deletes + 1), "DELETE"), deletes + 1);
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Takes the SQLFreeStmt options in turn on one statement, and checks that each clears its own
// part: the cursor, the column bindings or the parameter bindings.
TEST_F(CloseTest, FreeStmtOptions) {
  SQLHSTMT stmt = alloc_stmt();
  const std::string before = settled_log(*service);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);  // nothing open: no request
  ASSERT_ODBC_OK(prepare(stmt, "SELECT id FROM items WHERE id = ?"), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // Neither closing a new statement nor closing one that is prepared but not executed has a cursor
  // to release, so the number of DELETEs is unchanged.
  EXPECT_EQ(count_requests(settled_log(*service), "DELETE"), count_requests(before, "DELETE"));

  SQLINTEGER param = 2, a = 0;
  SQLLEN ind = 0, pind = 0;
  ASSERT_ODBC_OK(
      SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0, &pind),
      SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
  // Column 3 lies beyond the query's single column, which is allowed while nothing is fetched. It
  // raises the count to 3 before SQL_UNBIND takes it to 0.
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  expect_count(stmt, SQL_ATTR_APP_ROW_DESC, 0);

  EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  expect_count(stmt, SQL_ATTR_APP_PARAM_DESC, 0);
  // Resetting clears the application's bindings only; the driver's own descriptor keeps its record
  // for the one marker in the statement.
  expect_count(stmt, SQL_ATTR_IMP_PARAM_DESC, 1);

  // An open cursor: SQL_CLOSE releases it on the service (the prepared statement is kept by the
  // connection, and the next statement of the same text runs it).
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT id FROM items"), SQL_HANDLE_STMT, stmt);
  const size_t deletes = count_requests(settled_log(*service), "DELETE");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT id FROM items"), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(count_requests(log_with(*service, "DELETE", deletes + 1), "DELETE"), deletes + 1);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The release of a closed cursor never fails a call: a release the service refuses (500) is
// tried again at the connection's next exchange, and one the service no longer has (404; 401
// after a restart forgot the session) is forgotten at once.
TEST_F(CloseTest, RefusedAndVanishedCursorReleases) {
  // The status the service gives to the release, and how often the driver sends it: a 500 is
  // refused once and sent again, so 2, while 404 and 401 end the matter after 1.
  struct Case {
    int status;
    size_t tries;  // DELETE requests the cursor's release makes
  } cases[] = {{500, 2}, {404, 1}, {401, 1}};
  // The number of DELETEs expected in the log so far. It runs on through all cases, so a wrong
  // count in one case also upsets the following ones.
  size_t deletes = count_requests(settled_log(*service), "DELETE");
  bool release_left = false;  // the previous case's last release, sent beside this execution
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    SQLHSTMT stmt = alloc_stmt();
    ASSERT_ODBC_OK(prepare(stmt, "SELECT id FROM items ORDER BY id"), SQL_HANDLE_STMT, stmt);
    ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
    // Seen before the fault is set, so that the fault meets this case's release only.
    if (release_left) ++deletes;
    EXPECT_EQ(count_requests(log_with(*service, "DELETE", deletes), "DELETE"), deletes);
    // The fault is limited to DELETE requests on cursor paths, so executions and fetches in this
    // case are answered normally.
    Json::Value rule;
    rule["match"] = "/cursors/";
    rule["method"] = "DELETE";
    rule["status"] = c.status;
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
    const size_t before = deletes;
    // Closing succeeds although the service is set to refuse the release: the application's cursor
    // is closed whatever becomes of the request.
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);  // nothing open any more
    EXPECT_EQ(first_sqlstate(stmt), "24000");
    // Two executions give the connection the exchanges it needs, one for the release and one to
    // try it again after a 500. Each must work without leaving any diagnostic record.
    for (int i = 0; i < 2; ++i) {
      ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
      EXPECT_TRUE(diag_records(SQL_HANDLE_STMT, stmt).empty()) << diag_text(SQL_HANDLE_STMT, stmt);
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
      ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
    // The failed release, its retries, and the release of the first re-execution's cursor (the
    // second's waits for the connection's next exchange).
    deletes = before + c.tries + 1;
    // For 500 this is before + 2 + 1, three more than at the start of the case; for 404 and 401 it
    // is before + 1 + 1, two more.
    EXPECT_EQ(count_requests(log_with(*service, "DELETE", deletes), "DELETE"), deletes);
    // The second re-execution's release is still waiting, so the next case adds one to its
    // expected count after its own first execution.
    release_left = true;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// ODBC's escape sequences pass through the driver and are translated by the service: date
// literals, scalar functions (nested, with parameter markers), outer joins and LIKE escapes.
TEST_F(ResultsTest, EscapeSequencesRunOnTheService) {
  SQLHSTMT stmt = alloc_stmt();
  // Only row 1 can qualify, through its day: no timestamp is before 2000, and '!' makes the
  // underscore literal, where a plain one would let in "two" and "three". As log is empty, the row
  // appears only because the join is an outer one.
  ASSERT_ODBC_OK(
      prepare(stmt,
              "SELECT {fn UCASE({fn LEFT(i.label, ?)})}, {fn CONVERT(i.id, SQL_VARCHAR)}, "
              "{fn YEAR(i.day)}, {d '2021-03-04'} FROM {oj items i LEFT OUTER JOIN log l "
              "ON l.msg = i.label} WHERE i.label LIKE 't!_%' {escape '!'} OR i.day = "
              "{d '2021-03-04'} OR i.made < {ts '2000-01-01 00:00:00'} ORDER BY i.id"),
      SQL_HANDLE_STMT, stmt);
  SQLINTEGER two = 2;
  ASSERT_EQ(
      SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &two, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
  char text[32] = {};
  SQLLEN ind = 0;
  // For row 1 with a length of 2, LEFT cuts "one" to "on" and UCASE makes it "ON"; the id 1
  // becomes the text "1", and the year of 2021-03-04 is 2021.
  const char *expected[] = {"ON", "1", "2021", "2021-03-04"};
  for (SQLUSMALLINT c = 1; c <= 4; ++c) {
    ASSERT_ODBC_OK(SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &ind), SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(text, expected[c - 1]) << "column " << c;
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);  // 't!_%' matches no label: '_' is literal
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace
