// A query executed with an array of parameter sets: one result, the rows of each set in the
// order of the sets (as R's DBI sends dbGetQuery(..., params = list(c(1L, 2L, 5L)))), through
// the Driver Manager against kyvo-local.

#include <gtest/gtest.h>

#include <vector>

#include "support/service_fixture.h"

using namespace ztest;

namespace {

class QueryParameterArrayTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(10))");
    db.exec("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (5, 'five')");
  }
  // Pages of two rows: the result of several sets spans pages, and going back to its first
  // row runs it again.
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "2";
  }
  std::vector<SQLINTEGER> read_ids(SQLHSTMT s, bool from_first = false) {
    std::vector<SQLINTEGER> out;
    SQLRETURN rc = from_first ? SQLFetchScroll(s, SQL_FETCH_FIRST, 0) : SQLFetch(s);
    for (int guard = 0; guard < 100 && SQL_SUCCEEDED(rc); ++guard) {
      SQLINTEGER id = 0;
      SQLLEN ind = 0;
      EXPECT_ODBC_OK(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &ind), SQL_HANDLE_STMT, s);
      out.push_back(id);
      rc = SQLFetch(s);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diag_text(SQL_HANDLE_STMT, s);
    return out;
  }
};

TEST_F(QueryParameterArrayTest, EachSetsRowsFollowInTheOrderOfTheSets) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(SQLPrepareW(s, W("SELECT id, name FROM t WHERE id = ?").data(), SQL_NTS),
                 SQL_HANDLE_STMT, s);
  SQLINTEGER ids[4] = {5, 1, 99, 2};  // 99 matches nothing
  SQLUSMALLINT status[4] = {77, 77, 77, 77};
  SQLULEN processed = 0;
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_HANDLE_STMT,
                 s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
      SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(processed, 4u);
  for (SQLUSMALLINT st : status) EXPECT_EQ(st, SQL_PARAM_SUCCESS);
  SQLSMALLINT ncols = 0;
  ASSERT_EQ(SQLNumResultCols(s, &ncols), SQL_SUCCESS);
  EXPECT_EQ(ncols, 2);
  EXPECT_EQ(read_ids(s), (std::vector<SQLINTEGER>{5, 1, 2}));
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // Back to the first row: the service runs every set again, from the first.
  EXPECT_EQ(read_ids(s, true), (std::vector<SQLINTEGER>{5, 1, 2}));
  SQLLEN more = 0;
  EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);  // one result for the whole array
  (void)more;

  // Executed again with other values and another size.
  ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
  ids[0] = 3;
  ids[1] = 3;
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0), SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(read_ids(s), (std::vector<SQLINTEGER>{3, 3}));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// R's DBI binds each parameter as a column-wise array and executes directly.
TEST_F(QueryParameterArrayTest, DirectExecutionOfAnArrayGetsTheRowsOfEverySet) {
  SQLHSTMT s = alloc_stmt();
  SQLINTEGER ids[3] = {1, 2, 5};
  SQLLEN lens[3] = {0, 0, 0};
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, lens),
      SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLExecDirectW(s, W("SELECT id FROM t WHERE id = ?").data(), SQL_NTS), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(read_ids(s), (std::vector<SQLINTEGER>{1, 2, 5}));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
