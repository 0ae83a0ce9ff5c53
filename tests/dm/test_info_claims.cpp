// What SQLGetInfo says the SQL of the service can do, tried against kyvo-local: each claimed
// function, conversion, predicate, join and statement form runs, and each that is not claimed is
// refused; the orderings and NULL rules it reports are what queries give.

#include <gtest/gtest.h>

#include <string>

#include "support/service_fixture.h"

using namespace ztest;

namespace {

class InfoClaimsTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(a INTEGER, b VARCHAR(10))");
    db.exec("INSERT INTO t VALUES (2, 'x'), (NULL, 'y'), (1, NULL)");
  }
  SQLUINTEGER info32(SQLUSMALLINT type) {
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, type, &v, sizeof v, nullptr), SQL_SUCCESS) << type;
    return v;
  }
  SQLUSMALLINT info16(SQLUSMALLINT type) {
    SQLUSMALLINT v = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, type, &v, sizeof v, nullptr), SQL_SUCCESS) << type;
    return v;
  }
  // Whether the statement runs, and its first value as text ("<null>" for NULL).
  bool runs(const std::string &sql, std::string *first = nullptr) {
    SQLHSTMT s = alloc_stmt();
    const SQLRETURN rc = SQLExecDirectW(s, W(sql).data(), SQL_NTS);
    const bool ok = SQL_SUCCEEDED(rc);
    if (ok && first != nullptr) {
      SQLSMALLINT ncols = 0;
      SQLNumResultCols(s, &ncols);
      if (ncols > 0 && SQL_SUCCEEDED(SQLFetch(s))) {
        char text[64] = {0};
        SQLLEN ind = 0;
        SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind);
        *first = ind == SQL_NULL_DATA ? "<null>" : text;
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return ok;
  }
};

struct Claim {
  SQLUSMALLINT info;
  SQLUINTEGER bit;
  const char *sql;  // runs exactly when the bit is claimed
};

TEST_F(InfoClaimsTest, EachClaimedFormRunsAndEachOtherIsRefused) {
  const Claim claims[] = {
      // {fn CONVERT}: every type claimed converts; intervals and GUIDs are not SQL types here.
      {SQL_CONVERT_VARCHAR, SQL_CVT_CHAR, "SELECT {fn CONVERT('1', SQL_CHAR)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_NUMERIC, "SELECT {fn CONVERT('1', SQL_NUMERIC)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_DECIMAL, "SELECT {fn CONVERT('1', SQL_DECIMAL)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_INTEGER, "SELECT {fn CONVERT('1', SQL_INTEGER)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_SMALLINT, "SELECT {fn CONVERT('1', SQL_SMALLINT)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_FLOAT, "SELECT {fn CONVERT('1', SQL_FLOAT)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_REAL, "SELECT {fn CONVERT('1', SQL_REAL)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_DOUBLE, "SELECT {fn CONVERT('1', SQL_DOUBLE)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_VARCHAR, "SELECT {fn CONVERT(1, SQL_VARCHAR)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_LONGVARCHAR, "SELECT {fn CONVERT(1, SQL_LONGVARCHAR)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_BINARY, "SELECT {fn CONVERT('1', SQL_BINARY)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_VARBINARY, "SELECT {fn CONVERT('1', SQL_VARBINARY)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_LONGVARBINARY, "SELECT {fn CONVERT('1', SQL_LONGVARBINARY)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_BIT, "SELECT {fn CONVERT('1', SQL_BIT)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_TINYINT, "SELECT {fn CONVERT('1', SQL_TINYINT)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_BIGINT, "SELECT {fn CONVERT('1', SQL_BIGINT)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_DATE, "SELECT {fn CONVERT('2021-01-02', SQL_DATE)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_TIME, "SELECT {fn CONVERT('03:04:05', SQL_TIME)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_TIMESTAMP,
       "SELECT {fn CONVERT('2021-01-02 03:04:05', SQL_TIMESTAMP)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_WCHAR, "SELECT {fn CONVERT(1, SQL_WCHAR)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_WVARCHAR, "SELECT {fn CONVERT(1, SQL_WVARCHAR)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_WLONGVARCHAR, "SELECT {fn CONVERT(1, SQL_WLONGVARCHAR)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_INTERVAL_DAY_TIME,
       "SELECT {fn CONVERT('1', SQL_INTERVAL_DAY_TIME)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_INTERVAL_YEAR_MONTH,
       "SELECT {fn CONVERT('1', SQL_INTERVAL_YEAR_MONTH)}"},
      {SQL_CONVERT_VARCHAR, SQL_CVT_GUID, "SELECT {fn CONVERT('1', SQL_GUID)}"},
      // Scalar functions.
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR_LENGTH, "SELECT {fn CHAR_LENGTH('abc')}"},
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHARACTER_LENGTH, "SELECT {fn CHARACTER_LENGTH('abc')}"},
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_OCTET_LENGTH, "SELECT {fn OCTET_LENGTH('abc')}"},
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "SELECT {fn LOCATE('b', 'abc', 1)}"},
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "SELECT {fn REPEAT('a', 3)}"},
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, "SELECT {fn SOUNDEX('a')}"},
      {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "SELECT {fn INSERT('abc', 1, 1, 'x')}"},
      {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "SELECT {fn DATABASE()}"},
      {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "SELECT {fn IFNULL(NULL, 1)}"},
      {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "SELECT {fn USER()}"},
      {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE, "SELECT {fn CURRENT_DATE()}"},
      {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME, "SELECT {fn CURRENT_TIME()}"},
      {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP, "SELECT {fn CURRENT_TIMESTAMP()}"},
      {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD,
       "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, '2021-01-01')}"},
      // SQL-92 forms.
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_LOWER, "SELECT LOWER('A')"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_UPPER, "SELECT UPPER('a')"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_SUBSTRING, "SELECT SUBSTRING('abc' FROM 2 FOR 1)"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRIM_BOTH, "SELECT TRIM(BOTH ' ' FROM ' a ')"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_CHAR_LENGTH, "SELECT CHAR_LENGTH('abc')"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_POSITION, "SELECT POSITION('b' IN 'abc')"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_EXTRACT,
       "SELECT EXTRACT(YEAR FROM '2021-01-01')"},
      {SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_DATE, "SELECT CURRENT_DATE"},
      {SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_TIMESTAMP, "SELECT CURRENT_TIMESTAMP"},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_DATE, "SELECT DATE '2021-01-02'"},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_TIMESTAMP, "SELECT TIMESTAMP '2021-01-02 03:04:05'"},
      {SQL_SQL92_PREDICATES, SQL_SP_BETWEEN, "SELECT 1 WHERE 2 BETWEEN 1 AND 3"},
      {SQL_SQL92_PREDICATES, SQL_SP_EXISTS, "SELECT 1 WHERE EXISTS (SELECT a FROM t)"},
      {SQL_SQL92_PREDICATES, SQL_SP_QUANTIFIED_COMPARISON,
       "SELECT 1 WHERE 1 = ANY (SELECT a FROM t)"},
      {SQL_SQL92_PREDICATES, SQL_SP_OVERLAPS,
       "SELECT 1 WHERE ('2021-01-01', '2021-01-03') OVERLAPS ('2021-01-02', '2021-01-04')"},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CASE, "SELECT CASE WHEN 1 = 1 THEN 1 END"},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_NULLIF, "SELECT NULLIF(1, 1)"},
      {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, SQL_SRVC_ROW_SUBQUERY,
       "SELECT 1 WHERE (1, 'x') IN (SELECT 2, 'x' UNION ALL SELECT 1, 'x')"},
      {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, SQL_SRVC_DEFAULT, "INSERT INTO t VALUES (DEFAULT, 'z')"},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_FULL_OUTER_JOIN,
       "SELECT 1 FROM t x FULL OUTER JOIN t y ON x.a = y.a"},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_NATURAL_JOIN,
       "SELECT 1 FROM t x NATURAL JOIN t y"},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_INTERSECT_JOIN,
       "SELECT a FROM t INTERSECT SELECT a FROM t"},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_UNION_JOIN, "SELECT 1 FROM t UNION JOIN t"},
      {SQL_SUBQUERIES, SQL_SQ_CORRELATED_SUBQUERIES,
       "SELECT a FROM t x WHERE a = (SELECT max(a) FROM t y WHERE y.b = x.b)"},
      {SQL_SUBQUERIES, SQL_SQ_QUANTIFIED, "SELECT 1 WHERE 1 > ALL (SELECT a FROM t)"},
      {SQL_UNION, SQL_U_UNION_ALL, "SELECT 1 UNION ALL SELECT 1"},
      // Statements.
      {SQL_INSERT_STATEMENT, SQL_IS_INSERT_SEARCHED, "INSERT INTO t SELECT a, b FROM t WHERE 0"},
      {SQL_INSERT_STATEMENT, SQL_IS_SELECT_INTO, "SELECT a INTO t2 FROM t"},
      {SQL_CREATE_VIEW, SQL_CV_CREATE_VIEW, "CREATE VIEW v AS SELECT a FROM t"},
      {SQL_DROP_VIEW, SQL_DV_DROP_VIEW, "DROP VIEW v"},
      {SQL_DDL_INDEX, SQL_DI_CREATE_INDEX, "CREATE INDEX ix ON t(a DESC)"},
      {SQL_DDL_INDEX, SQL_DI_DROP_INDEX, "DROP INDEX ix"},
      {SQL_ALTER_TABLE, SQL_AT_ADD_COLUMN_DEFAULT, "ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 3"},
      {SQL_ALTER_TABLE, SQL_AT_DROP_COLUMN_DEFAULT, "ALTER TABLE t DROP COLUMN c"},
      {SQL_SCHEMA_USAGE, SQL_SU_TABLE_DEFINITION, "CREATE TABLE main.t3(a INTEGER)"},
      {SQL_SCHEMA_USAGE, SQL_SU_INDEX_DEFINITION, "CREATE INDEX main.ix3 ON t3(a)"},
      {SQL_CREATE_SCHEMA, SQL_CS_CREATE_SCHEMA, "CREATE SCHEMA other"},
      {SQL_BATCH_SUPPORT, SQL_BS_ROW_COUNT_EXPLICIT,
       "INSERT INTO t VALUES (7, 'a'); INSERT INTO t VALUES (8, 'b')"},
      {SQL_BATCH_SUPPORT, SQL_BS_SELECT_EXPLICIT, "SELECT 1; SELECT 2"},
  };
  for (const Claim &c : claims) {
    SCOPED_TRACE(c.sql);
    const bool claimed = (info32(c.info) & c.bit) != 0;
    EXPECT_EQ(runs(c.sql), claimed) << "info " << c.info << " bit " << c.bit;
  }
}

TEST_F(InfoClaimsTest, OrderingsNullsAndNamesAreWhatQueriesGive) {
  std::string first;
  // NULL sorts low: first in ascending order, last in descending order.
  EXPECT_EQ(info16(SQL_NULL_COLLATION), SQL_NC_LOW);
  ASSERT_TRUE(runs("SELECT a FROM t ORDER BY a", &first));
  EXPECT_EQ(first, "<null>");
  ASSERT_TRUE(runs("SELECT a FROM t ORDER BY a DESC", &first));
  EXPECT_EQ(first, "2");
  // Concatenating NULL gives NULL.
  EXPECT_EQ(info16(SQL_CONCAT_NULL_BEHAVIOR), SQL_CB_NULL);
  ASSERT_TRUE(runs("SELECT 'a' || NULL", &first));
  EXPECT_EQ(first, "<null>");
  // A column may be grouped by without being selected.
  EXPECT_EQ(info16(SQL_GROUP_BY), SQL_GB_NO_RELATION);
  ASSERT_TRUE(runs("SELECT count(*) FROM t GROUP BY b"));
  // Names have no maximum length (0).
  for (SQLUSMALLINT type : {SQL_MAX_TABLE_NAME_LEN, SQL_MAX_COLUMN_NAME_LEN, SQL_MAX_IDENTIFIER_LEN,
                            SQL_MAX_CURSOR_NAME_LEN}) {
    EXPECT_EQ(info16(type), 0) << type;
  }
  const std::string name(100, 'n');
  ASSERT_TRUE(runs("CREATE TABLE " + name + "(" + name + " INTEGER)"));
  ASSERT_TRUE(runs("SELECT " + name + " FROM " + name));
  SQLHSTMT s = alloc_stmt();
  EXPECT_EQ(SQLSetCursorNameW(s, W(name).data(), SQL_NTS), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  // No procedures, so none are listed.
  SQLWCHAR yn[4] = {0};
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_PROCEDURES, yn, sizeof yn, nullptr), SQL_SUCCESS);
  EXPECT_EQ(U8(yn), "N");
}

}  // namespace
