// Statement attributes and cursor names through the Driver Manager.

#include <gtest/gtest.h>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

// Checks what a statement reports for its attributes and cursor name when fresh, after accepted
// settings and after refused ones. The fixture's getters make one ODBC read, expect it to succeed
// and hand the value back, so a test sets something through the Driver Manager and compares what
// comes out. Tests allocate their own statements, since a setting stays on its statement and would
// leak into the next check. The seeded table stays empty and matters only to the cursor name test,
// which has to execute a query.
class StatementAttrsTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override { db.exec("CREATE TABLE t(id INTEGER)"); }
  SQLULEN get_ulen(SQLHSTMT s, SQLINTEGER attr) {
    // A starting value no test expects: an attribute the call left unwritten would otherwise read
    // as 0, which is a correct default for several of them.
    SQLULEN v = 0xdeadbeef;
    EXPECT_ODBC_OK(SQLGetStmtAttrW(s, attr, &v, 0, nullptr), SQL_HANDLE_STMT, s);
    return v;
  }
  SQLPOINTER get_ptr(SQLHSTMT s, SQLINTEGER attr) {
    // Not null at the start, so a nullptr result proves the call wrote it.
    SQLPOINTER v = (SQLPOINTER)0x1;
    EXPECT_ODBC_OK(SQLGetStmtAttrW(s, attr, &v, 0, nullptr), SQL_HANDLE_STMT, s);
    return v;
  }
  std::string cursor_name(SQLHSTMT s) {
    SQLWCHAR buf[128];
    SQLSMALLINT len = -1;
    EXPECT_ODBC_OK(SQLGetCursorNameW(s, buf, 128, &len), SQL_HANDLE_STMT, s);
    // len counts characters without the terminator. Names must stay under 128 characters: for a
    // longer one ODBC reports the full length, more than buf holds.
    return U8(buf, len);
  }
  // Returns the raw code because callers expect refusals as well as successes. The converted name
  // is a temporary that lives until the call has returned.
  SQLRETURN set_name(SQLHSTMT s, const std::string &name) {
    return SQLSetCursorNameW(s, (SQLWCHAR *)W(name).c_str(), SQL_NTS);
  }
};

TEST_F(StatementAttrsTest, FreshStatementDefaults) {
  SQLHSTMT s = alloc_stmt();
  // In ODBC a timeout or row limit of 0 means no limit; the maximum length is the one limit here
  // that starts above 0.
  struct {
    SQLINTEGER attr;
    SQLULEN value;
  } numbers[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 0},
      {SQL_ATTR_MAX_ROWS, 0},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF},
      {SQL_ATTR_MAX_LENGTH, 10485760},
      {SQL_ATTR_ROW_ARRAY_SIZE, 1},
      {SQL_ATTR_PARAMSET_SIZE, 1},
      {SQL_ATTR_ROW_BIND_TYPE, 0},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
      {SQL_ATTR_KEYSET_SIZE, 0},
  };
  for (auto &n : numbers) EXPECT_EQ(get_ulen(s, n.attr), n.value) << n.attr;
  // Null means the application gave no place to write to.
  for (SQLINTEGER attr :
       {SQL_ATTR_ROW_STATUS_PTR, SQL_ATTR_ROWS_FETCHED_PTR, SQL_ATTR_PARAM_STATUS_PTR,
        SQL_ATTR_PARAMS_PROCESSED_PTR, SQL_ATTR_ROW_BIND_OFFSET_PTR}) {
    EXPECT_EQ(get_ptr(s, attr), nullptr) << attr;
  }
  EXPECT_EQ(cursor_name(s), "");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(StatementAttrsTest, SetValuesAreReportedBack) {
  SQLHSTMT s = alloc_stmt();
  struct {
    SQLINTEGER attr;
    SQLULEN value;
  } numbers[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 30},
      {SQL_ATTR_MAX_ROWS, 5},
      {SQL_ATTR_MAX_LENGTH, 99},
      {SQL_ATTR_ROW_ARRAY_SIZE, 10},
      {SQL_ATTR_PARAMSET_SIZE, 4},
      {SQL_ATTR_KEYSET_SIZE, 3},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON},
  };
  // All settings go to one statement and add up, so each is made with the earlier ones in place;
  // the array size of 10 is still set for the descriptor check below.
  for (auto &n : numbers) {
    // Integer attributes travel in the pointer argument itself, not through an address.
    ASSERT_ODBC_OK(SQLSetStmtAttrW(s, n.attr, (SQLPOINTER)n.value, 0), SQL_HANDLE_STMT, s);
    EXPECT_EQ(get_ulen(s, n.attr), n.value) << n.attr;
  }
  // Four elements are enough only because nothing is fetched: with the array size at 10, a fetch
  // would write ten statuses.
  SQLUSMALLINT statuses[4] = {11, 12, 13, 14};
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_HANDLE_STMT, s);
  EXPECT_EQ(get_ptr(s, SQL_ATTR_ROW_STATUS_PTR), statuses);
  EXPECT_EQ(statuses[0], 11);  // reading the pointer writes nothing into the array

  // The row array size is the ARD's array size.
  SQLHDESC ard = get_ptr(s, SQL_ATTR_APP_ROW_DESC);
  SQLULEN ard_size = 0;
  if (SQL_SUCCEEDED(SQLGetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, &ard_size, 0, nullptr))) {
    EXPECT_EQ(ard_size, 10u);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(StatementAttrsTest, RefusedSettingsChangeNothing) {
  SQLHSTMT s = alloc_stmt();
  // SQL_NOSCAN_OFF is 0 and SQL_NOSCAN_ON is 1, so 2 is the first value outside the range.
  EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_NOSCAN, (SQLPOINTER)2, 0), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "HY024"));
  EXPECT_EQ(get_ulen(s, SQL_ATTR_NOSCAN), SQL_NOSCAN_OFF);

  // The parameter descriptor was allocated implicitly with the statement, and ODBC does not let
  // such a descriptor take another role.
  SQLHDESC other = get_ptr(s, SQL_ATTR_APP_PARAM_DESC);
  EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_APP_ROW_DESC, other, 0), SQL_ERROR);
  EXPECT_EQ(get_ptr(s, SQL_ATTR_APP_ROW_DESC) == other, false);

  // Refused even for null, so the attribute itself is unsupported, whatever the pointer.
  EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "HYC00"));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The cursor attributes stay consistent with each other: a static cursor is scrollable and
// insensitive; what the driver cannot give (keyset-driven or dynamic cursors, sensitivity,
// locking or optimistic concurrency) becomes the nearest it can, said with 01S02; values outside
// ODBC's are refused and change nothing.
TEST_F(StatementAttrsTest, CursorAttributesStayConsistent) {
  // One setting on a fresh statement, the expected return code and SQLSTATE, then the three cursor
  // attributes read afterwards. Type 77, for example, gives HY024 and leaves the fresh
  // forward-only, nonscrollable, unspecified values.
  struct Case {
    SQLINTEGER attr;
    SQLULEN value;
    SQLRETURN rc;
    const char *state;
    SQLULEN type, scrollable, sensitivity;
  } cases[] = {
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, nullptr, SQL_CURSOR_STATIC,
       SQL_SCROLLABLE, SQL_INSENSITIVE},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, SQL_SUCCESS_WITH_INFO, "01S02",
       SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_STATIC,
       SQL_SCROLLABLE, SQL_INSENSITIVE},
      {SQL_ATTR_CURSOR_TYPE, 77, SQL_ERROR, "HY024", SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE,
       SQL_UNSPECIFIED},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS, nullptr, SQL_CURSOR_STATIC,
       SQL_SCROLLABLE, SQL_INSENSITIVE},
      {SQL_ATTR_CURSOR_SCROLLABLE, 5, SQL_ERROR, "HY024", SQL_CURSOR_FORWARD_ONLY,
       SQL_NONSCROLLABLE, SQL_UNSPECIFIED},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SUCCESS, nullptr, SQL_CURSOR_FORWARD_ONLY,
       SQL_NONSCROLLABLE, SQL_INSENSITIVE},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS_WITH_INFO, "01S02",
       SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE, SQL_UNSPECIFIED},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02",
       SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE, SQL_UNSPECIFIED},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, SQL_SUCCESS_WITH_INFO, "01S02",
       SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE, SQL_UNSPECIFIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.attr) + " = " + std::to_string(c.value));
    // A new statement per case, so the expected values follow from this one setting alone.
    SQLHSTMT s = alloc_stmt();
    EXPECT_EQ(SQLSetStmtAttrW(s, c.attr, (SQLPOINTER)c.value, 0), c.rc)
        << diag_text(SQL_HANDLE_STMT, s);
    // A null state means the records are not looked at.
    if (c.state != nullptr) {
      EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, c.state)) << diag_text(SQL_HANDLE_STMT, s);
    }
    EXPECT_EQ(get_ulen(s, SQL_ATTR_CURSOR_TYPE), c.type);
    EXPECT_EQ(get_ulen(s, SQL_ATTR_CURSOR_SCROLLABLE), c.scrollable);
    EXPECT_EQ(get_ulen(s, SQL_ATTR_CURSOR_SENSITIVITY), c.sensitivity);
    // Not a column of the table because it is the same in every case: asking for SQL_CONCUR_LOCK
    // or SQL_CONCUR_VALUES also reads back as read-only.
    EXPECT_EQ(get_ulen(s, SQL_ATTR_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }

  // Back to forward-only through either attribute.
  SQLHSTMT s = alloc_stmt();
  ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_SCROLLABLE, 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_NONSCROLLABLE, 0),
            SQL_SUCCESS);
  // The type followed the scrollable attribute both ways: static after the first call,
  // forward-only after the second.
  EXPECT_EQ(get_ulen(s, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(StatementAttrsTest, CursorNamesAreUniquePerConnection) {
  // Both on the same connection, which is what makes their names clash.
  SQLHSTMT a = alloc_stmt(), b = alloc_stmt();
  ASSERT_ODBC_OK(set_name(a, "mycur"), SQL_HANDLE_STMT, a);
  EXPECT_EQ(cursor_name(a), "mycur");
  EXPECT_EQ(set_name(b, "mycur"), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, b, "3C000"));
  EXPECT_EQ(set_name(a, "mycur"), SQL_ERROR);  // this statement's own name counts too
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, a, "3C000"));
  EXPECT_EQ(set_name(b, "MYCUR"), SQL_SUCCESS);  // case matters

  SQLHDBC dbc2 = alloc_dbc();
  ASSERT_ODBC_OK(connect(dbc2), SQL_HANDLE_DBC, dbc2);
  SQLHSTMT c = alloc_stmt(dbc2);
  EXPECT_ODBC_OK(set_name(c, "mycur"), SQL_HANDLE_STMT, c);  // another connection

  // A short buffer: truncated copy, the full length, 01004.
  ASSERT_ODBC_OK(set_name(c, "sixchr"), SQL_HANDLE_STMT, c);
  // Room for three characters and the terminator: "sixchr" comes back as "six" with length 6. The
  // nines show that the terminator was written, as the conversion below is given no length.
  SQLWCHAR buf[4] = {9, 9, 9, 9};
  SQLSMALLINT len = 0;
  EXPECT_EQ(SQLGetCursorNameW(c, buf, 4, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, c, "01004"));
  EXPECT_EQ(len, 6);
  EXPECT_EQ(U8(buf), "six");

  // Execution replaces a set name by the server's cursor id.
  ASSERT_ODBC_OK(exec_direct(a, "SELECT id FROM t"), SQL_HANDLE_STMT, a);
  // Read while the cursor is open, to compare with the name after the close.
  const std::string id = cursor_name(a);
  EXPECT_NE(id, "mycur");
  EXPECT_FALSE(id.empty());
  bool in_path = false;
  for (const auto &r : seen_requests(settled_service_log())) {
    // The slash before and the question mark after make the id match as a whole path segment: an
    // id of 12 is not found in "/cursors/123?".
    if (r.target.find("/cursors/" + id + "?") != std::string::npos) in_path = true;
  }
  EXPECT_TRUE(in_path) << id;
  ASSERT_ODBC_OK(SQLFreeStmt(a, SQL_CLOSE), SQL_HANDLE_STMT, a);
  EXPECT_EQ(cursor_name(a), id);  // kept after the cursor is closed
  SQLFreeHandle(SQL_HANDLE_STMT, a);
  SQLFreeHandle(SQL_HANDLE_STMT, b);
  SQLFreeHandle(SQL_HANDLE_STMT, c);
}

}  // namespace
