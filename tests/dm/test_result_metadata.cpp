// What clients read about results and parameters: column attributes (count, precision), the
// IRD once a result is described, SQLDescribeParam, SQLCopyDesc, SQL_ATTR_ROW_NUMBER, the empty
// results of SQLSpecialColumns and SQLProcedureColumns, and a record behind every SQL_ERROR of
// the functions the driver does not support.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

class ResultMetadataTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(i INTEGER, v VARCHAR(40), s SMALLINT)");
    db.exec("INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3), (4, 'd', 4)");
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "3";  // row numbers across pages
  }
  SQLLEN col_attr(SQLHSTMT s, SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN n = -12345;
    EXPECT_ODBC_OK(SQLColAttributeW(s, column, field, nullptr, 0, nullptr, &n), SQL_HANDLE_STMT, s);
    return n;
  }
};

TEST_F(ResultMetadataTest, CountAndPrecisionAsOdbcDefinesThem) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i, v, s FROM t"), SQL_HANDLE_STMT, s);
  // The count, as DBD::ODBC asks it (SQL_COLUMN_COUNT), ignores the column number.
  EXPECT_EQ(col_attr(s, 1, SQL_COLUMN_COUNT), 3);
  EXPECT_EQ(col_attr(s, 2, SQL_DESC_COUNT), 3);
  struct Case {
    SQLUSMALLINT column;
    SQLLEN precision;  // digits of a number, characters of text
  } cases[] = {{1, 10}, {2, 40}, {3, 5}};
  for (const Case &c : cases) {
    EXPECT_EQ(col_attr(s, c.column, SQL_DESC_PRECISION), c.precision) << c.column;
    EXPECT_EQ(col_attr(s, c.column, SQL_COLUMN_PRECISION), c.precision) << c.column;
  }
  EXPECT_EQ(col_attr(s, 2, SQL_DESC_OCTET_LENGTH), 80);  // still the bytes of the text

  // The IRD is filled once the result is described, as SQLDescribeCol says.
  SQLHDESC ird = SQL_NULL_HDESC;
  ASSERT_ODBC_OK(SQLGetStmtAttrW(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_HANDLE_STMT, s);
  SQLSMALLINT count = -1;
  ASSERT_ODBC_OK(SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_HANDLE_DESC,
                 ird);
  EXPECT_EQ(count, 3);
  for (SQLSMALLINT column = 1; column <= 3; ++column) {
    SQLWCHAR name[64] = {0};
    SQLSMALLINT name_len = 0, type = 0, sub = 0, precision = 0, scale = 0, nullable = 0;
    SQLLEN length = 0;
    ASSERT_ODBC_OK(SQLGetDescRecW(ird, column, name, 64, &name_len, &type, &sub, &length,
                                  &precision, &scale, &nullable),
                   SQL_HANDLE_DESC, ird);
    SQLWCHAR col_name[64] = {0};
    SQLSMALLINT col_name_len = 0, col_type = 0, digits = 0, col_nullable = 0;
    SQLULEN size = 0;
    ASSERT_ODBC_OK(SQLDescribeColW(s, column, col_name, 64, &col_name_len, &col_type, &size,
                                   &digits, &col_nullable),
                   SQL_HANDLE_STMT, s);
    EXPECT_EQ(U8(name), U8(col_name)) << column;
    EXPECT_EQ(type, col_type) << column;
    EXPECT_EQ(nullable, col_nullable) << column;
  }
  // A new statement text empties it until its result is described.
  ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM t"), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_HANDLE_DESC,
                 ird);
  EXPECT_EQ(count, 1);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Every marker is described (the service gives no parameter types), a marker beyond the count
// is 07009 with a record.
TEST_F(ResultMetadataTest, DescribeParamAnswersForEveryMarker) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "SELECT i FROM t WHERE i > ? AND v <> ?"), SQL_HANDLE_STMT, s);
  for (SQLUSMALLINT n = 1; n <= 2; ++n) {
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 99;
    ASSERT_ODBC_OK(SQLDescribeParam(s, n, &type, &size, &digits, &nullable), SQL_HANDLE_STMT, s);
    EXPECT_EQ(type, SQL_WVARCHAR);
    EXPECT_EQ(size, 8190u);  // a size of text: nanodbc and others refuse 0
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN);
  }
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLDescribeParam(s, 3, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "07009")) << diag_text(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// SQLCopyDesc copies: the target keeps its allocation type, and rebinding the source later
// leaves the copy as it was.
TEST_F(ResultMetadataTest, CopyDescCopiesAndTheCopyStaysAlone) {
  SQLHSTMT s = alloc_stmt();
  SQLINTEGER a = 0, b = 0;
  SQLLEN ind = 0;
  ASSERT_ODBC_OK(SQLBindCol(s, 1, SQL_C_SLONG, &a, 0, &ind), SQL_HANDLE_STMT, s);
  SQLHDESC ard = SQL_NULL_HDESC, saved = SQL_NULL_HDESC;
  ASSERT_ODBC_OK(SQLGetStmtAttrW(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &saved), SQL_HANDLE_DBC, dbc);
  ASSERT_ODBC_OK(SQLCopyDesc(ard, saved), SQL_HANDLE_DESC, saved);
  SQLSMALLINT alloc_type = 0;
  ASSERT_ODBC_OK(SQLGetDescFieldW(saved, 0, SQL_DESC_ALLOC_TYPE, &alloc_type, 0, nullptr),
                 SQL_HANDLE_DESC, saved);
  EXPECT_EQ(alloc_type, SQL_DESC_ALLOC_USER);

  ASSERT_ODBC_OK(SQLBindCol(s, 1, SQL_C_CHAR, &b, 4, &ind), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLBindCol(s, 2, SQL_C_SLONG, &b, 0, &ind), SQL_HANDLE_STMT, s);
  SQLPOINTER ptr = nullptr;
  SQLSMALLINT type = 0, count = 0;
  ASSERT_ODBC_OK(SQLGetDescFieldW(saved, 1, SQL_DESC_DATA_PTR, &ptr, 0, nullptr), SQL_HANDLE_DESC,
                 saved);
  ASSERT_ODBC_OK(SQLGetDescFieldW(saved, 1, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr),
                 SQL_HANDLE_DESC, saved);
  ASSERT_ODBC_OK(SQLGetDescFieldW(saved, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_HANDLE_DESC,
                 saved);
  EXPECT_EQ(ptr, (SQLPOINTER)&a);
  EXPECT_EQ(type, SQL_C_SLONG);
  EXPECT_EQ(count, 1);
  // An IRD describes the result and is never a copy's target.
  SQLHDESC ird = SQL_NULL_HDESC;
  ASSERT_ODBC_OK(SQLGetStmtAttrW(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLCopyDesc(saved, ird), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DESC, ird, "HY016")) << diag_text(SQL_HANDLE_DESC, ird);
  SQLFreeHandle(SQL_HANDLE_DESC, saved);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ResultMetadataTest, RowNumberCountsThroughThePages) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM t ORDER BY i"), SQL_HANDLE_STMT, s);
  auto row_number = [&] {
    SQLULEN n = 99;
    EXPECT_ODBC_OK(SQLGetStmtAttrW(s, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_HANDLE_STMT, s);
    return n;
  };
  for (SQLULEN expected = 1; expected <= 4; ++expected) {
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(row_number(), expected);
  }
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// No row identifiers and no procedures: empty results with ODBC's columns.
TEST_F(ResultMetadataTest, SpecialColumnsAndProcedureColumnsAreEmptyResults) {
  struct Case {
    const char *what;
    std::vector<std::string> first_columns;
    SQLSMALLINT columns;
  } cases[] = {
      {"SQLSpecialColumns", {"SCOPE", "COLUMN_NAME", "DATA_TYPE"}, 8},
      {"SQLProcedureColumns", {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME"}, 19},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SQLHSTMT s = alloc_stmt();
    const wstring16 table = W("t");
    SQLRETURN rc = std::string(c.what) == "SQLSpecialColumns"
                       ? SQLSpecialColumnsW(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                            (SQLWCHAR *)table.c_str(), SQL_NTS, SQL_SCOPE_SESSION,
                                            SQL_NULLABLE)
                       : SQLProcedureColumnsW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_ODBC_OK(rc, SQL_HANDLE_STMT, s);
    SQLSMALLINT n = 0;
    ASSERT_ODBC_OK(SQLNumResultCols(s, &n), SQL_HANDLE_STMT, s);
    EXPECT_EQ(n, c.columns);
    for (size_t i = 0; i < c.first_columns.size(); ++i) {
      SQLWCHAR name[64] = {0};
      SQLSMALLINT len = 0;
      ASSERT_ODBC_OK(SQLDescribeColW(s, (SQLUSMALLINT)(i + 1), name, 64, &len, nullptr, nullptr,
                                     nullptr, nullptr),
                     SQL_HANDLE_STMT, s);
      EXPECT_EQ(U8(name), c.first_columns[i]);
    }
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }

  // A function the driver does not support fails with a record that says so.
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM t"), SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_FALSE(diag_records(SQL_HANDLE_STMT, s).empty());
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
