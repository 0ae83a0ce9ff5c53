// Data at execution as PDO_ODBC, pyodbc and DBD::ODBC use it: a parameter bound with the length
// SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n) makes the execution answer SQL_NEED_DATA,
// SQLParamData hands back each such parameter's ParameterValuePtr in order, SQLPutData appends
// pieces, and the last SQLParamData runs the statement.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

class DataAtExecTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE p(v)");  // no affinity: the stored value keeps the type sent
    db.exec("CREATE TABLE three(a, b, c)");
  }
  std::string stored() { return db().scalar("SELECT typeof(v) || ':' || coalesce(v, '') FROM p"); }
  // Counts the execute requests the service saw since the last mark.
  int executions() const {
    int n = 0;
    for (const auto &shape : seen_shapes())
      if (shape == "POST zdbc/prepared/<id>/cursors") ++n;
    return n;
  }
};

// Sends `bytes` in pieces of `piece` bytes.
void put_in_pieces(SQLHSTMT s, const std::string &bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    ASSERT_EQ(SQLPutData(s, (SQLPOINTER)(bytes.data() + at), (SQLLEN)n), SQL_SUCCESS)
        << diag_text(SQL_HANDLE_STMT, s);
  }
}

std::string utf16_bytes(const std::string &utf8) {
  const wstring16 w = W(utf8);
  return std::string(reinterpret_cast<const char *>(w.data()), w.size() * 2);
}

std::string repeat(const std::string &unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(DataAtExecTest, PiecesAreJoinedIntoTheValue) {
  const std::string long_text = repeat("0123456789", 10000);  // 100,000 characters
  const std::string mixed = repeat("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 2000);  // 1-4 bytes
  struct Case {
    const char *what;
    SQLSMALLINT c_type, sql_type;
    SQLLEN marker;
    std::string bytes;  // what is put, in pieces
    size_t piece;       // bytes per SQLPutData call; 0: one SQL_NULL_DATA call
    std::string expected;
  } cases[] = {
      {"100,000 characters, total length given", SQL_C_CHAR, SQL_LONGVARCHAR,
       SQL_LEN_DATA_AT_EXEC(100000), long_text, 4096, "text:" + long_text},
      {"UTF-8 pieces splitting sequences", SQL_C_CHAR, SQL_VARCHAR, SQL_DATA_AT_EXEC, mixed, 7,
       "text:" + mixed},
      {"UTF-16 pieces splitting code units and pairs", SQL_C_WCHAR, SQL_WLONGVARCHAR,
       SQL_DATA_AT_EXEC, utf16_bytes(mixed), 3, "text:" + mixed},
      {"100,000 UTF-16 characters", SQL_C_WCHAR, SQL_WLONGVARCHAR, SQL_LEN_DATA_AT_EXEC(0),
       utf16_bytes(long_text), 8192, "text:" + long_text},
      {"one piece", SQL_C_CHAR, SQL_VARCHAR, SQL_DATA_AT_EXEC, "whole", 100, "text:whole"},
      {"empty pieces are nothing", SQL_C_CHAR, SQL_VARCHAR, SQL_DATA_AT_EXEC, "", 1, "text:"},
      {"SQL_NULL_DATA", SQL_C_CHAR, SQL_VARCHAR, SQL_DATA_AT_EXEC, "", 0, "null:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM p");
    SQLHSTMT s = alloc_stmt();
    ASSERT_ODBC_OK(prepare(s, "INSERT INTO p VALUES (?)"), SQL_HANDLE_STMT, s);
    SQLLEN ind = c.marker;
    int app_token = 0;  // PDO and pyodbc pass their own parameter object here
    ASSERT_ODBC_OK(
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, 0, 0, &app_token, 0, &ind),
        SQL_HANDLE_STMT, s);
    mark();
    ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(token, (SQLPOINTER)&app_token);
    if (c.piece == 0) {
      ASSERT_EQ(SQLPutData(s, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    } else {
      if (c.bytes.empty()) {
        ASSERT_EQ(SQLPutData(s, (SQLPOINTER) "", 0), SQL_SUCCESS);
      }
      put_in_pieces(s, c.bytes, c.piece);
    }
    EXPECT_EQ(executions(), 0) << "executed before the data was in";
    ASSERT_EQ(SQLParamData(s, &token), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(executions(), 1);
    EXPECT_EQ(stored(), c.expected);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// Several parameters, some bound as usual, through SQLExecDirect; then a parameter array: the
// tokens come parameter by parameter, set by set (each set's ParameterValuePtr element), and a
// fixed-size value is given whole in one call.
TEST_F(DataAtExecTest, TokensComeInParameterOrderSetBySet) {
  SQLHSTMT s = alloc_stmt();
  char a[2][8] = {"a0", "a1"};
  SQLINTEGER b[2] = {10, 11};
  char c[2][8] = {"c0", "c1"};
  SQLLEN a_ind[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  SQLLEN b_ind[2] = {0, SQL_LEN_DATA_AT_EXEC(4)};
  SQLLEN c_ind[2] = {SQL_DATA_AT_EXEC, SQL_NTS};
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, a, 8, a_ind),
      SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, b, 0, b_ind),
      SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, c, 8, c_ind),
      SQL_HANDLE_STMT, s);

  // One set: parameters 1 and 3 are asked for, 2 is read from its buffer.
  ASSERT_EQ(SQLExecDirectW(s, (SQLWCHAR *)W("INSERT INTO three VALUES (?, ?, ?)").c_str(), SQL_NTS),
            SQL_NEED_DATA)
      << diag_text(SQL_HANDLE_STMT, s);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, (SQLPOINTER)a[0]);
  ASSERT_EQ(SQLPutData(s, (SQLPOINTER) "first", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, (SQLPOINTER)c[0]);
  ASSERT_EQ(SQLPutData(s, (SQLPOINTER) "third", 5), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &token), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(db().scalar("SELECT a || ',' || b || ',' || c FROM three"), "first,10,third");

  // Two sets (column-wise): set 0 asks for a and c, set 1 for a and b.
  exec("DELETE FROM three");
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0), SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
  struct Expected {
    SQLPOINTER token;
    bool integer;
    const char *text;
  } asked[] = {{a[0], false, "A0"}, {c[0], false, "C0"}, {a[1], false, "A1"}, {&b[1], true, ""}};
  for (const Expected &e : asked) {
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
    EXPECT_EQ(token, e.token);
    if (e.integer) {
      SQLINTEGER v = 77;
      ASSERT_EQ(SQLPutData(s, &v, 0), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
    } else {
      ASSERT_EQ(SQLPutData(s, (SQLPOINTER)e.text, SQL_NTS), SQL_SUCCESS);
    }
  }
  ASSERT_EQ(SQLParamData(s, &token), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(db().scalar("SELECT group_concat(a || ',' || b || ',' || c, ';') FROM "
                        "(SELECT * FROM three ORDER BY a)"),
            "A0,10,C0;A1,77,c1");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// SQLCancel ends the dialogue with nothing executed and the statement runs again; a piece the
// value cannot take ends the execution with a record; a parameter without any binding is
// refused at execution.
TEST_F(DataAtExecTest, CancelMisuseAndUnboundParameters) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO p VALUES (?)"), SQL_HANDLE_STMT, s);
  SQLINTEGER number = 0;
  SQLLEN ind = SQL_DATA_AT_EXEC;
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &ind),
      SQL_HANDLE_STMT, s);
  mark();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
  SQLINTEGER dropped = 1;
  ASSERT_EQ(SQLPutData(s, &dropped, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(s, &token), SQL_ERROR);  // the dialogue is over
  EXPECT_FALSE(diag_records(SQL_HANDLE_STMT, s).empty());
  EXPECT_EQ(executions(), 0);

  struct Misuse {
    const char *what;
    SQLLEN second;  // the length of a second SQLPutData after a whole integer
    const char *sqlstate;
  } misuses[] = {
      {"a second piece of an integer", 0, "HY019"},
      {"NULL after a piece", SQL_NULL_DATA, nullptr},  // the Driver Manager may refuse it first
  };
  for (const Misuse &m : misuses) {
    SCOPED_TRACE(m.what);
    ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
    SQLINTEGER v = 5;
    ASSERT_EQ(SQLPutData(s, &v, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(s, &v, m.second), SQL_ERROR);
    if (m.sqlstate) {
      EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, m.sqlstate)) << diag_text(SQL_HANDLE_STMT, s);
    }
    EXPECT_FALSE(diag_records(SQL_HANDLE_STMT, s).empty());
    SQLCancel(s);
  }
  EXPECT_EQ(executions(), 0);

  // The statement runs normally afterwards.
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diag_text(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
  SQLINTEGER kept = 42;
  ASSERT_EQ(SQLPutData(s, &kept, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &token), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(stored(), "integer:42");
  EXPECT_EQ(executions(), 1);
  SQLFreeHandle(SQL_HANDLE_STMT, s);

  // Two markers, one binding: refused at once with 07002, nothing sent.
  s = alloc_stmt();
  ASSERT_ODBC_OK(prepare(s, "INSERT INTO three VALUES (?, ?, 0)"), SQL_HANDLE_STMT, s);
  char buf[8] = "a";
  SQLLEN nts = SQL_NTS;
  ASSERT_ODBC_OK(
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, buf, 8, &nts),
      SQL_HANDLE_STMT, s);
  mark();
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "07002")) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_NE(diag_text(SQL_HANDLE_STMT, s).find("Parameter 2 is not bound"), std::string::npos);
  EXPECT_EQ(executions(), 0);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
