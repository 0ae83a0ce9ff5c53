// One whole application session through the Driver Manager, made to be run under valgrind's
// memcheck by scripts/reliability.sh (and as a plain test in the suite): connect with a
// connection string, execute with parameters, fetch into bound columns and with SQLGetData,
// catalog calls, diagnostics, disconnect and free. Every handle is freed, so a definite leak at
// exit is the driver's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reliability/reliability_support.h"
#include "support/service_fixture.h"

namespace {

using ztest::W;

class ValgrindSession : public ztest::ServiceTest {
 protected:
  void seed(ztest::SqliteDb &db) override {
    db.exec("CREATE TABLE IF NOT EXISTS nums(id INTEGER PRIMARY KEY, triple INTEGER, label TEXT)");
    // The query below expects each id from 5 to 40 exactly once, so a change to the seed must keep
    // that range without gaps.
    db.exec(zrel::nums_seed_sql(60));
    db.exec(
        "CREATE TABLE IF NOT EXISTS kinds(k INTEGER, d DECIMAL(10,2), ts TIMESTAMP, "
        "f DOUBLE, s VARCHAR(20))");
    // The second row holds NULL in d and s and a date without a time, so the conversions below
    // meet both missing and partial values.
    db.exec(
        "INSERT INTO kinds VALUES (1, 12.50, '2021-03-04T05:06:07.25', 0.5, 'été'), "
        "(2, NULL, '2021-03-05', -1.25, NULL)");
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "7";
    keys["TraceLibCurl"] = "true";
  }
  bool connect_in_setup() override { return false; }
};

TEST_F(ValgrindSession, ConnectExecuteFetchCatalogDisconnect) {
  const std::string in =
      "DSN=kyvo;UID=" + service->options().user + ";PWD=" + service->options().password;
  SQLWCHAR out[512];
  SQLSMALLINT out_len = 0;
  ASSERT_ODBC_OK(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, out, 512,
                                   &out_len, SQL_DRIVER_NOPROMPT),
                 SQL_HANDLE_DBC, dbc);

  // Parameters, bound columns in blocks, SQLGetData.
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(SQLPrepareW(stmt,
                             (SQLWCHAR *)W("SELECT id, triple, label FROM nums WHERE id BETWEEN ? "
                                           "AND ? ORDER BY id")
                                 .c_str(),
                             SQL_NTS),
                 SQL_HANDLE_STMT, stmt);
  // SQLBindParameter stores the addresses, and the values are read at SQLExecute, so both
  // variables must stay alive until then.
  SQLINTEGER lo = 5, hi = 40;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &lo, 0, nullptr);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &hi, 0, nullptr);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  SQLINTEGER ids[4];
  SQLLEN id_ind[4];
  SQLULEN fetched = 0;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)4, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_ind);
  int next = lo;
  SQLRETURN rc;
  // Ids 5 to 40 are 36 rows, so nine full blocks of four. next goes from 5 to 9 after the first
  // block and to 41, which is hi + 1, after the last. Anything but SQL_SUCCESS ends the loop, so
  // the check on rc after it tells the end of data from an error.
  while ((rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS) {
    for (SQLULEN r = 0; r < fetched; ++r) EXPECT_EQ(ids[r], next++);
    SQLWCHAR label[4];  // too small on purpose: 01004 and pieces
    SQLLEN len = 0;
    // The length is in bytes: with a two-byte SQLWCHAR, 8 bytes hold three characters and the
    // terminator. SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, which a truncated label
    // returns.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_WCHAR, label, sizeof label, &len)));
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(next, hi + 1);
  SQLFreeStmt(stmt, SQL_CLOSE);
  // The handle is used again, and without this the next fetch would still write column 1 into ids.
  // The rows-fetched pointer is not a column binding and stays set, so fetched has to remain valid
  // for the later fetches too.
  SQLFreeStmt(stmt, SQL_UNBIND);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);

  // Every kind of value, through SQLGetData, with describe and column attributes.
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
  // A block size of 4 would take both rows of kinds in one SQLFetch; at 1 the loop below visits
  // each.
  ASSERT_ODBC_OK(
      SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT k, d, ts, f, s FROM kinds").c_str(), SQL_NTS),
      SQL_HANDLE_STMT, stmt);
  SQLSMALLINT cols = 0;
  EXPECT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS);
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    SQLWCHAR name[32];
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeColW(stmt, c, name, 32, &name_len, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    SQLWCHAR type_name[32];
    SQLSMALLINT tn_len = 0;
    // SQLColAttributeW counts the buffer in bytes, whereas SQLDescribeColW above counts it in
    // characters.
    SQLColAttributeW(stmt, c, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &tn_len, nullptr);
  }
  while (SQLFetch(stmt) == SQL_SUCCESS) {
    SQL_NUMERIC_STRUCT num;
    TIMESTAMP_STRUCT ts;
    double f = 0;
    char s[8];
    SQLLEN ind = 0;
    SQLGetData(stmt, 2, SQL_C_NUMERIC, &num, sizeof num, &ind);
    SQLGetData(stmt, 3, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
    SQLGetData(stmt, 4, SQL_C_DOUBLE, &f, 0, &ind);
    SQLGetData(stmt, 5, SQL_C_CHAR, s, sizeof s, &ind);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);

  // Errors and their diagnostics.
  EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT * FROM missing_table").c_str(), SQL_NTS),
            SQL_ERROR);
  EXPECT_FALSE(ztest::diag_records(SQL_HANDLE_STMT, stmt).empty());

  // Catalog calls.
  for (int call = 0; call < 3; ++call) {
    // Closes the previous result, which may still have rows because the loop below stops at 100; a
    // catalog call on an open cursor is an invalid cursor state.
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (call == 0)
      rc =
          SQLTablesW(stmt, nullptr, 0, nullptr, 0, (SQLWCHAR *)W("%").c_str(), SQL_NTS, nullptr, 0);
    if (call == 1)
      rc = SQLColumnsW(stmt, nullptr, 0, nullptr, 0, (SQLWCHAR *)W("nums").c_str(), SQL_NTS,
                       nullptr, 0);
    if (call == 2) rc = SQLGetTypeInfoW(stmt, SQL_ALL_TYPES);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << ztest::diag_text(SQL_HANDLE_STMT, stmt);
    int rows = 0;
    while (SQL_SUCCEEDED(rc) && SQLFetch(stmt) == SQL_SUCCESS && rows < 100) {
      SQLWCHAR text[64];
      SQLLEN ind = 0;
      // Column 3 is the table name in the first two results but the numeric COLUMN_SIZE in that of
      // SQLGetTypeInfoW, so the last call also converts a number to text.
      SQLGetData(stmt, 3, SQL_C_WCHAR, text, sizeof text, &ind);
      ++rows;
    }
    EXPECT_GT(rows, 0) << "catalog call " << call;
  }
  SQLWCHAR dbms[64];
  SQLSMALLINT dbms_len = 0;
  EXPECT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_len), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  const std::string leak = zrel::find_secret(driver_log(), {service->options().password});
  EXPECT_EQ(leak, "") << "the driver log holds " << leak;
}

}  // namespace
