// Values and pages the local service cannot produce, served in its place through its
// fault-injection resource, read through the Driver Manager: numbers beyond what SQLite holds,
// and pages that break the protocol.

#include <json/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

template <typename T>
std::string bytes_of(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof(T));
}

class PageValuesTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("DROP TABLE IF EXISTS t");
    db.exec("CREATE TABLE t(n INTEGER)");
    db.exec("INSERT INTO t VALUES (1), (2)");
  }

  // The next first page of a result is `data` (the "data" object's text) instead of the
  // service's own.
  void serve_first_page(const std::string &data) {
    Json::Value rule;
    rule["match"] = "start=0&";
    rule["method"] = "GET";
    rule["action"] = "status";
    rule["status"] = 200;
    rule["body"] = "{\"data\":" + data + "}";
    ASSERT_EQ(service->control("/_kyvo/faults", Json::FastWriter().write(rule)), 200);
  }

  // A page of one column of service type `type` holding `rows` (the rows array's text).
  static std::string one_column_page(const std::string &type, const std::string &rows,
                                     const std::string &total = "1") {
    return R"({"schema":{"columns":[{"name":"v","dataType":{"type":")" + type + R"("}}]},)" +
           R"("totalRows":)" + total + R"(,"rows":)" + rows + "}";
  }
};

// Numbers as JSON numbers that SQLite cannot hold: a LONG beyond 64 bits and DECIMALs of more
// digits than a double keeps arrive with their digits, and out-of-range values are 22003.
TEST_F(PageValuesTest, NumbersBeyondADoubleKeepTheirDigits) {
  const std::string digits60 = "123456789012345678901234567890123456789012345678901234567890";
  struct Case {
    const char *type;
    std::string json;
    SQLSMALLINT target;
    std::string stored;  // bytes the buffer starts with ("" : not checked)
    SQLRETURN rc;
    const char *state;
  } cases[] = {
      {"LONG", "-9223372036854775809", SQL_C_SBIGINT, "", SQL_ERROR, "22003"},
      {"LONG", "-9223372036854775809", SQL_C_CHAR, "-9223372036854775809", SQL_SUCCESS, ""},
      {"LONG", "18446744073709551616", SQL_C_UBIGINT, "", SQL_ERROR, "22003"},
      {"LONG", "-9223372036854775808", SQL_C_SBIGINT, bytes_of<SQLBIGINT>(INT64_MIN), SQL_SUCCESS,
       ""},
      {"DOUBLE", "1e400", SQL_C_DOUBLE, "", SQL_ERROR, "22003"},
      {"DOUBLE", "1e400", SQL_C_FLOAT, "", SQL_ERROR, "22003"},
      {"DOUBLE", "2.5", SQL_C_DOUBLE, bytes_of<SQLDOUBLE>(2.5), SQL_SUCCESS, ""},
      {"DECIMAL", "12345678901234567890123", SQL_C_CHAR, "12345678901234567890123", SQL_SUCCESS,
       ""},
      {"DECIMAL", digits60, SQL_C_CHAR, digits60, SQL_SUCCESS, ""},
      {"DECIMAL", "12345678901234567890.125", SQL_C_CHAR, "12345678901234567890.125", SQL_SUCCESS,
       ""},
      {"DECIMAL", "12345678901234567890.125", SQL_C_SBIGINT, "", SQL_ERROR, "22003"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.json + " as " + std::to_string(c.target));
    serve_first_page(one_column_page(c.type, "[[" + c.json + "]]"));
    SQLHSTMT stmt = alloc_stmt();
    ASSERT_ODBC_OK(exec_direct(stmt, "SELECT n FROM t"), SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    std::vector<char> buf(128, '\x7f');
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, c.target, buf.data(), 128, &ind), c.rc)
        << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(first_sqlstate(stmt), c.state);
    if (!c.stored.empty()) {
      EXPECT_EQ(std::string(buf.data(), c.stored.size()), c.stored);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

}  // namespace
