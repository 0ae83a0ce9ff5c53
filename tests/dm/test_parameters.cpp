// Every parameter value type reaching the service as the JSON it is sent as, and stored in the
// SQLite file; refused values never reach the service; data at execution with its tokens.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

// The table-driven tests go through insert_one(), which prepares, binds and executes a
// single-parameter insert. They then compare the request body the service received with
// expected_body() and the row in the file with last_stored(). The array and data-at-execution
// tests make the ODBC calls themselves, because they need statement attributes and descriptor
// fields that insert_one() does not set.
class ParametersTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE p(v)");  // no affinity: the stored value keeps the type sent
    db.exec("CREATE TABLE two(a, b)");
  }
  // Binds one parameter of "INSERT INTO p VALUES (?)" and executes it.
  SQLRETURN insert_one(SQLSMALLINT c_type, SQLSMALLINT sql_type, void *data, SQLLEN buffer_length,
                       SQLLEN *ind) {
    // The handle is kept in stmt_ so that the caller can read its diagnostics after the return.
    // The caller must free it before the next call, which overwrites stmt_.
    SQLHSTMT s = alloc_stmt();
    stmt_ = s;
    EXPECT_ODBC_OK(prepare(s, "INSERT INTO p VALUES (?)"), SQL_HANDLE_STMT, s);
    // Preparing and binding are expected to succeed for every case, including the values that are
    // refused later, so a refusal has to come from SQLExecute. The driver reads data and ind only
    // during execution, so both must stay alive until then.
    EXPECT_ODBC_OK(
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, c_type, sql_type, 30, 3, data, buffer_length, ind),
        SQL_HANDLE_STMT, s);
    // Placed after prepare and bind, directly before SQLExecute, because the callers' checks are
    // about what the execution itself sends.
    mark();
    return SQLExecute(s);
  }
  std::string last_stored() {
    // The typeof prefix tells apart values that would otherwise look alike: a number sent as a
    // JSON string gives text:'123.45', while a JSON number gives real:2.5. Rows pile up in p over
    // a test's loop, so the highest rowid picks the one just inserted.
    return db().scalar("SELECT typeof(v) || ':' || quote(v) FROM p ORDER BY rowid DESC LIMIT 1");
  }
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// The value is pasted in as raw JSON, so a string has to bring its own quotes: 2.5 ends in
// "positionalParameters":[2.5]}, "hel" in ["hel"]}. The result is compared as text, which makes
// key order and spacing part of the expectation.
std::string expected_body(const std::string &value) {
  return R"({"options":{"ReturnStatusMap":"true"},"positionalParameters":[)" + value + "]}";
}

TEST_F(ParametersTest, EveryValueTypeIsSentAsItsJsonAndStored) {
  struct Case {
    const char *what;
    SQLSMALLINT c_type, sql_type;
    std::function<SQLLEN(unsigned char *buf, SQLLEN *ind)> fill;  // returns the buffer length
    const char *json;
    // Holds typeof and quote() of the stored value as last_stored() returns them; nullptr skips
    // that check.
    const char *stored;
  };
  // The lambdas below capture this by reference, which holds because they run only within this
  // function.
  auto put = [](unsigned char *buf, const void *v, size_t n) { std::memcpy(buf, v, n); };
  const Case cases[] = {
      {"NULL indicator", SQL_C_SLONG, SQL_INTEGER,
       [](unsigned char *, SQLLEN *ind) {
         *ind = SQL_NULL_DATA;
         return SQLLEN(0);
       },
       "null", "null:NULL"},
      {"char, SQL_NTS", SQL_C_CHAR, SQL_VARCHAR,
       [](unsigned char *b, SQLLEN *ind) {
         std::strcpy((char *)b, "hello");
         *ind = SQL_NTS;
         return SQLLEN(16);
       },
       R"("hello")", "text:'hello'"},
      {"char, explicit length", SQL_C_CHAR, SQL_VARCHAR,
       [](unsigned char *b, SQLLEN *ind) {
         std::strcpy((char *)b, "hello");
         *ind = 3;
         return SQLLEN(16);
       },
       R"("hel")", "text:'hel'"},
      {"char, invalid UTF-8 repaired", SQL_C_CHAR, SQL_VARCHAR,
       [](unsigned char *b, SQLLEN *ind) {
         // The two 0xE9 bytes are not valid UTF-8 here. Each is expected to arrive as the
         // character U+00E9, encoded as C3 A9, with the t between them unchanged.
         std::strcpy((char *)b, "\xE9t\xE9");
         *ind = SQL_NTS;
         return SQLLEN(16);
       },
       "\"\xC3\xA9t\xC3\xA9\"", "text:'\xC3\xA9t\xC3\xA9'"},
      {"wchar with a surrogate pair", SQL_C_WCHAR, SQL_WVARCHAR,
       [](unsigned char *b, SQLLEN *ind) {
         // 0xD83D 0xDE00 is one character, U+1F600, in UTF-16. It has to come out as the single
         // four-byte sequence F0 9F 98 80, not as two separately encoded halves.
         const SQLWCHAR w[] = {'a', 0xD83D, 0xDE00, 0};
         std::memcpy(b, w, sizeof w);
         *ind = SQL_NTS;
         return SQLLEN(16);
       },
       "\"a\xF0\x9F\x98\x80\"", "text:'a\xF0\x9F\x98\x80'"},
      {"wchar, explicit byte length", SQL_C_WCHAR, SQL_WVARCHAR,
       [](unsigned char *b, SQLLEN *ind) {
         const SQLWCHAR w[] = {'a', 'b', 'c', 'd', 0};
         std::memcpy(b, w, sizeof w);
         *ind = 6;
         return SQLLEN(16);
       },
       R"("abc")", "text:'abc'"},
      {"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE,
       [&](unsigned char *b, SQLLEN *ind) {
         SQL_DATE_STRUCT d{2021, 3, 4};
         put(b, &d, sizeof d);
         *ind = 0;
         return SQLLEN(0);
       },
       R"("2021-03-04")", "text:'2021-03-04'"},
      {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME,
       [&](unsigned char *b, SQLLEN *ind) {
         SQL_TIME_STRUCT t{5, 6, 7};
         put(b, &t, sizeof t);
         *ind = 0;
         return SQLLEN(0);
       },
       R"("05:06:07")", "text:'05:06:07'"},
      {"timestamp with milliseconds", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
       [&](unsigned char *b, SQLLEN *ind) {
         // The fraction field is in nanoseconds, so 123456789 is 0.123456789 s. The expected text
         // keeps three digits, .123, cut and not rounded up.
         SQL_TIMESTAMP_STRUCT t{2021, 3, 4, 5, 6, 7, 123456789};
         put(b, &t, sizeof t);
         *ind = 0;
         return SQLLEN(0);
       },
       R"("2021-03-04T05:06:07.123")", "text:'2021-03-04T05:06:07.123'"},
      {"numeric, negative with scale", SQL_C_NUMERIC, SQL_DECIMAL,
       [&](unsigned char *b, SQLLEN *ind) {
         SQL_NUMERIC_STRUCT n{};
         n.precision = 10;
         n.scale = 2;
         // In SQL_NUMERIC_STRUCT a sign of 0 means negative and 1 means positive.
         n.sign = 0;
         // val is a little-endian integer without the scale: 12345 is 0x3039, so val[0] is 0x39
         // and val[1] is 0x30. With scale 2 that reads as 123.45.
         n.val[0] = 12345 & 0xFF;
         n.val[1] = 12345 >> 8;
         put(b, &n, sizeof n);
         *ind = 0;
         return SQLLEN(0);
       },
       R"("-123.45")", "text:'-123.45'"},
      {"numeric, positive", SQL_C_NUMERIC, SQL_DECIMAL,
       [&](unsigned char *b, SQLLEN *ind) {
         SQL_NUMERIC_STRUCT n{};
         n.precision = 10;
         n.scale = 2;
         n.sign = 1;
         n.val[0] = 12345 & 0xFF;
         n.val[1] = 12345 >> 8;
         put(b, &n, sizeof n);
         *ind = 0;
         return SQLLEN(0);
       },
       R"("123.45")", "text:'123.45'"},
      {"unsigned short", SQL_C_USHORT, SQL_SMALLINT,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLUSMALLINT v = 65535;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "65535", "integer:65535"},
      {"signed short", SQL_C_SSHORT, SQL_SMALLINT,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLSMALLINT v = -32768;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "-32768", "integer:-32768"},
      {"unsigned long", SQL_C_ULONG, SQL_INTEGER,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLUINTEGER v = 4294967295u;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "4294967295", "integer:4294967295"},
      {"signed 64-bit", SQL_C_SBIGINT, SQL_BIGINT,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLBIGINT v = INT64_MIN;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "-9223372036854775808", "integer:-9223372036854775808"},
      {"unsigned 64-bit", SQL_C_UBIGINT, SQL_BIGINT,
       [&](unsigned char *b, SQLLEN *ind) {
         // 18446744073709551615 is beyond SQLite's signed 64-bit integers, so this case checks
         // only the JSON and leaves the stored value unchecked.
         SQLUBIGINT v = UINT64_MAX;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "18446744073709551615", nullptr},
      {"signed tiny", SQL_C_STINYINT, SQL_TINYINT,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLSCHAR v = -5;
         put(b, &v, 1);
         *ind = 0;
         return SQLLEN(0);
       },
       "-5", "integer:-5"},
      {"unsigned tiny", SQL_C_UTINYINT, SQL_TINYINT,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLCHAR v = 200;
         put(b, &v, 1);
         *ind = 0;
         return SQLLEN(0);
       },
       "200", "integer:200"},
      {"bit", SQL_C_BIT, SQL_BIT,
       [&](unsigned char *b, SQLLEN *ind) {
         SQLCHAR v = 1;
         put(b, &v, 1);
         *ind = 0;
         return SQLLEN(0);
       },
       "1", "integer:1"},
      {"double", SQL_C_DOUBLE, SQL_DOUBLE,
       [&](unsigned char *b, SQLLEN *ind) {
         double v = 2.5;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "2.5", "real:2.5"},
      {"float", SQL_C_FLOAT, SQL_REAL,
       [&](unsigned char *b, SQLLEN *ind) {
         float v = 0.5f;
         put(b, &v, sizeof v);
         *ind = 0;
         return SQLLEN(0);
       },
       "0.5", "real:0.5"},
  };
  for (const Case &c : cases) {
    // Zeroed anew for each case so that no bytes carry over, and aligned because the driver is
    // given it as structs, 64-bit integers and doubles.
    alignas(16) unsigned char buf[64] = {};
    SQLLEN ind = 0;
    const SQLLEN len = c.fill(buf, &ind);
    SQLRETURN rc = insert_one(c.c_type, c.sql_type, buf, len, &ind);
    EXPECT_ODBC_OK(rc, SQL_HANDLE_STMT, stmt_) << c.what;
    EXPECT_EQ(last_body_to("/cursors"), expected_body(c.json)) << c.what;
    if (c.stored) {
      EXPECT_EQ(last_stored(), c.stored) << c.what;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
}

// Each case must fail in SQLExecute with a diagnostic, and no body may have reached /cursors. A
// null sqlstate means that only the error and a non-empty message are required, not a particular
// state.
TEST_F(ParametersTest, UnusableValuesAreRefusedAndNothingIsSent) {
  struct Case {
    const char *what;
    SQLSMALLINT c_type;
    bool null_data;
    SQLLEN ind;
    const char *sqlstate;
  } cases[] = {
      {"binary", SQL_C_BINARY, false, 4, "HYC00"},
      {"default", SQL_C_DEFAULT, false, 4, "HYC00"},
      {"negative length", SQL_C_CHAR, false, -7, nullptr},
      {"null data pointer", SQL_C_SLONG, true, 0, "HY009"},
      {"null data pointer, char", SQL_C_CHAR, true, SQL_NTS, "HY009"},
  };
  for (const Case &c : cases) {
    char buf[16] = "abc";
    SQLLEN ind = c.ind;
    SQLRETURN rc = insert_one(c.c_type, SQL_VARCHAR, c.null_data ? nullptr : buf, sizeof buf, &ind);
    EXPECT_EQ(rc, SQL_ERROR) << c.what;
    auto recs = diag_records(SQL_HANDLE_STMT, stmt_);
    ASSERT_FALSE(recs.empty()) << c.what;
    if (c.sqlstate) {
      EXPECT_EQ(recs.back().sqlstate, c.sqlstate) << c.what;
    }
    EXPECT_FALSE(recs.back().message.empty());
    EXPECT_EQ(last_body_to("/cursors"), "<none>") << c.what;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_EQ(db().scalar("SELECT count(*) FROM p"), "0");
}

// Row-wise parameter arrays (SQL_ATTR_PARAM_BIND_TYPE = the row size) and the APD's bind
// offset, which moves every address of a binding.
TEST_F(ParametersTest, RowWiseArraysAndTheBindOffset) {
  // Each value sits beside its indicator. With the bind type set to sizeof(Row), the driver finds
  // set k by adding k * sizeof(Row) to both bound addresses, so only the addresses in rows[0] are
  // bound.
  struct Row {
    SQLINTEGER id;
    SQLLEN id_ind;
    char name[12];
    SQLLEN name_ind;
  };
  // The three names cover a terminated string, a NULL and an explicit length of 5.
  Row rows[3] = {{1, 0, "one", SQL_NTS}, {2, 0, "", SQL_NULL_DATA}, {3, 0, "three", 5}};
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO two VALUES (?, ?)"), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0),
                 SQL_HANDLE_STMT, s);
  SQLULEN bind_type = 0;
  ASSERT_ODBC_OK(SQLGetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, &bind_type, 0, nullptr),
                 SQL_HANDLE_STMT, s);
  EXPECT_EQ(bind_type, sizeof(Row));
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                  &rows[0].id, 0, &rows[0].id_ind),
                 SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 11, 0,
                                  rows[0].name, sizeof(rows[0].name), &rows[0].name_ind),
                 SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  EXPECT_EQ(
      db().query("SELECT a, quote(b) FROM two ORDER BY a"),
      (std::vector<std::vector<std::string>>{{"1", "'one'"}, {"2", "NULL"}, {"3", "'three'"}}));

  // The same bindings moved by the bind offset: the second array is read.
  Row moved[3] = {{7, 0, "seven", SQL_NTS}, {8, 0, "eight", SQL_NTS}, {9, 0, "nine", SQL_NTS}};
  // The distance in bytes from the first array to the second. Added to &rows[0].id it gives
  // &moved[0].id, and the same holds for the names and indicators, since both arrays share one
  // layout.
  SQLLEN offset = reinterpret_cast<char *>(moved) - reinterpret_cast<char *>(rows);
  SQLHDESC apd = SQL_NULL_HDESC;
  ASSERT_ODBC_OK(SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_HANDLE_STMT, s);
  // The descriptor stores the address of offset, not its value, so the variable must outlive the
  // next SQLExecute.
  ASSERT_ODBC_OK(SQLSetDescFieldW(apd, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_HANDLE_DESC,
                 apd);
  // Nothing is bound or prepared again; the row size and the set count of 3 still apply. The check
  // below filters on a > 6 to leave out rows 1 to 3 of the first execution.
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  EXPECT_EQ(db().scalar("SELECT group_concat(a || ':' || b) FROM (SELECT * FROM two WHERE a > 6 "
                        "ORDER BY a)"),
            "7:seven,8:eight,9:nine");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(ParametersTest, ArrayOfIntegersSendsOneSetPerElement) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO p VALUES (?)"), SQL_HANDLE_STMT, s);
  SQLINTEGER v[3] = {10, 20, 30};
  ASSERT_ODBC_OK(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_HANDLE_STMT, s);
  // The bind type is left at its default, column-wise, so the elements lie one SQLINTEGER apart.
  // Without an indicator array no element is NULL.
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0, nullptr),
      SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  EXPECT_EQ(db().scalar("SELECT group_concat(v) FROM p"), "10,20,30");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A data-at-execution parameter of a column-wise array: the token is the bound buffer of the
// awaited set plus the bind offset, and nothing is sent before the data is in.
TEST_F(ParametersTest, DataAtExecutionTokenFollowsTheBindOffset) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO two VALUES (?, ?)"), SQL_HANDLE_STMT, s);
  char a[3][16] = {"x", "y", "z"};
  // Three entries for two sets: once the offset moves the indicators by one SQLLEN, the sets read
  // entries 1 and 2.
  SQLLEN a_ind[3] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  SQLLEN b_ind[3] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
  SQLLEN offset = 0;
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, a, 16, a_ind),
      SQL_HANDLE_STMT, s);
  // Shares the buffer a with the first parameter, but its indicators are all SQL_NULL_DATA, so it
  // never asks for data and b is stored as NULL.
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, a, 16, b_ind),
      SQL_HANDLE_STMT, s);
  SQLHDESC apd = SQL_NULL_HDESC;
  ASSERT_ODBC_OK(SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_HANDLE_STMT, s);
  // The APD's bind offset is reachable only through the descriptor functions. It moves the
  // buffers and the indicators alike: the indicators are read one set further on.
  const bool has_offset =
      SQL_SUCCEEDED(SQLSetDescFieldW(apd, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0));
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0), SQL_HANDLE_STMT, s);
  // Changed after its address was handed over, which works because the driver reads it at
  // execution. If the descriptor call was refused, it stays 0 and the tokens are the plain buffer
  // addresses.
  offset = has_offset ? static_cast<SQLLEN>(sizeof(SQLLEN)) : 0;
  mark();
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(seen_shapes().empty());  // nothing sent yet

  // Only the first parameter awaits data, so there is one round per set. With an 8-byte SQLLEN the
  // tokens are a + 8 for set 0 and a + 24 for set 1. The SQLParamData call of the second round
  // also ends the data of the first set.
  for (int set = 0; set < 2; ++set) {
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, (SQLPOINTER)((char *)a[set] + offset)) << set;
    char value[] = "given";
    ASSERT_ODBC_OK(SQLPutData(s, value, SQL_NTS), SQL_HANDLE_STMT, s);
  }
  SQLPOINTER token = nullptr;
  // This call ends the last set's data; with nothing left to ask for, it completes the execution
  // and returns success instead of SQL_NEED_DATA.
  ASSERT_ODBC_OK(SQLParamData(s, &token), SQL_HANDLE_STMT, s);
  // Both rows must hold the text given through SQLPutData, not the x, y or z lying in the bound
  // buffer.
  EXPECT_EQ(db().scalar("SELECT count(*) || ':' || group_concat(a) FROM two WHERE b IS NULL"),
            "2:given,given");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
