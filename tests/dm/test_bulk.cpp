// SQLBulkOperations(SQL_ADD) through the Driver Manager against kyvo-local: bound rows of a
// query's result go into its table with one prepare and one execution, read back from SQLite.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dm/execute_support.h"
#include "support/direct_driver.h"

using namespace ztest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

class BulkInsertTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(id INTEGER, name TEXT)");
    db.exec("CREATE TABLE q(\"we\"\"ird\" INTEGER, from_date TEXT)");
  }
  int prepares_of(const std::string &sql) {
    int n = 0;
    for (const auto &r : sent()) {
      if (r.url.size() >= 14 && r.url.compare(r.url.size() - 14, 14, "/zdbc/prepared") == 0) {
        Json::Value doc;
        Json::CharReaderBuilder b;
        std::string errs;
        std::istringstream in(r.body);
        if (Json::parseFromStream(b, in, &doc, &errs) && doc["command"].asString() == sql) ++n;
      }
    }
    return n;
  }
};

TEST_F(BulkInsertTest, ThreeBoundRowsWithANullAreInserted) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "select id, name from t"), SQL_HANDLE_STMT, s);
  SQLINTEGER ids[3] = {1, 2, 3};
  SQLLEN id_ind[3] = {0, 0, 0};
  char names[3][16] = {"one", "", "three"};
  SQLLEN name_ind[3] = {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
  ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, id_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
  mark();
  ASSERT_ODBC_OK(SQLBulkOperations(s, SQL_ADD), SQL_HANDLE_STMT, s);
  EXPECT_EQ(prepares_of("INSERT INTO t (\"id\", \"name\") VALUES (?, ?);"), 1);
  int executions = 0;
  for (const auto &r : sent()) {
    if (r.url.find("/cursors") != std::string::npos &&
        r.body.find("parameterSets") != std::string::npos)
      ++executions;
  }
  EXPECT_EQ(executions, 1);
  EXPECT_EQ(db().query("SELECT id, name FROM t ORDER BY id"),
            (Rows{{"1", "one"}, {"2", "NULL"}, {"3", "three"}}));
  // The application's result is untouched: still no rows in it.
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
}

TEST_F(BulkInsertTest, TableNameAndQuotedColumnNamesComeFromTheQueryAndTheSchema) {
  // A column named from_date is not the keyword; the keyword in any case; the name ends at the
  // newline. The column with a double quote in its name is written as a quoted identifier.
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT \"we\"\"ird\", from_date From q\nWHERE 1 = 1"),
                 SQL_HANDLE_STMT, s);
  SQLINTEGER v = 42;
  SQLLEN v_ind = 0;
  char day[16] = "2024-01-02";
  SQLLEN day_ind = SQL_NTS;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &v, 0, &v_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, day, sizeof day, &day_ind), SQL_SUCCESS);
  mark();
  ASSERT_ODBC_OK(SQLBulkOperations(s, SQL_ADD), SQL_HANDLE_STMT, s);
  EXPECT_EQ(prepares_of("INSERT INTO q (\"we\"\"ird\", \"from_date\") VALUES (?, ?);"), 1);
  EXPECT_EQ(db().query("SELECT * FROM q"), (Rows{{"42", "2024-01-02"}}));
}

TEST_F(BulkInsertTest, RefusalsSendNothingAndSayWhy) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT id, name FROM t"), SQL_HANDLE_STMT, s);
  mark();
  EXPECT_EQ(SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  auto recs = diag_records(SQL_HANDLE_STMT, s);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].sqlstate, "HYC00");
  EXPECT_NE(recs[0].message.find("Unsupported operation SQL_UPDATE_BY_BOOKMARK (5)"),
            std::string::npos);

  // Only one of the two columns bound: refused with a record, nothing inserted.
  SQLINTEGER id = 7;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "07002")) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t"), "0");

  // A query without a table to insert into.
  SQLHSTMT no_table = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(no_table, "SELECT 1 AS x"), SQL_HANDLE_STMT, no_table);
  SQLINTEGER x = 1;
  SQLLEN x_ind = 0;
  ASSERT_EQ(SQLBindCol(no_table, 1, SQL_C_SLONG, &x, 0, &x_ind), SQL_SUCCESS);
  mark();
  EXPECT_EQ(SQLBulkOperations(no_table, SQL_ADD), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, no_table, "HY000"));
  EXPECT_EQ(last_body_to("/zdbc/prepared"), "<none>");

  // A statement without a result (the Driver Manager lets the driver decide).
  using BulkFn = SQLRETURN(SQLHSTMT, SQLSMALLINT);
  SQLHSTMT fresh = alloc_stmt();
  SQLHANDLE driver_stmt = fresh;
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_HSTMT, &driver_stmt, sizeof driver_stmt, nullptr),
            SQL_SUCCESS);
  mark();
  EXPECT_EQ(DirectDriver::instance().fn<BulkFn>("SQLBulkOperations")(driver_stmt, SQL_ADD),
            SQL_ERROR);
  EXPECT_TRUE(sent().empty());
  using DiagRecFn = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *,
                              SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *);
  SQLWCHAR state[6] = {0}, msg[256] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  ASSERT_EQ(DirectDriver::instance().fn<DiagRecFn>("SQLGetDiagRecW")(
                SQL_HANDLE_STMT, driver_stmt, 1, state, &native, msg, 256, &len),
            SQL_SUCCESS);
  EXPECT_EQ(U8(state), "24000");
  EXPECT_NE(U8(msg).find("needs the result of a query"), std::string::npos);
}

}  // namespace
