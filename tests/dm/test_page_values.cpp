// Values and pages the local service cannot produce, served in its place through its
// fault-injection resource, read through the Driver Manager: numbers beyond what SQLite holds,
// and pages that break the protocol (refused with 08S01 naming what and where, never delivered
// as rows).

#include <httplib.h>
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/capture_server.h"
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

  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "2";
  }

  // The next first page of a result is `data` (the "data" object's text) instead of the
  // service's own. The rule is written by hand so that the page's bytes reach the service
  // unchanged (raw bytes above 0x7F included; control characters escaped for the rule and
  // served raw).
  void serve_first_page(const std::string &data) {
    const std::string body = "{\"data\":" + data + "}";
    std::string quoted;
    for (char ch : body) {
      const auto byte = static_cast<unsigned char>(ch);
      if (ch == '"' || ch == '\\') {
        quoted += '\\';
        quoted += ch;
      } else if (byte < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        quoted += escape;
      } else {
        quoted += ch;
      }
    }
    const std::string rule = R"({"match":"start=0&","method":"GET","action":"status",)"
                             R"("status":200,"body":")" +
                             quoted + "\"}";
    ASSERT_EQ(service->control("/_kyvo/faults", rule), 200);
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

// Between the driver and the service: every request is passed on, except that the first page
// of a result can be replaced by bytes of the test's choosing (the service's own fault rules
// only carry UTF-8, and the service itself never sends text that is not).
class PageProxy {
 public:
  explicit PageProxy(int service_port)
      : upstream_port_(service_port),
        server_([this](const CapturedRequest &req) { return answer(req); }) {}
  int port() const { return server_.port(); }
  void replace_first_page(const std::string &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    first_page_ = body;
  }

 private:
  CannedResponse answer(const CapturedRequest &req) {
    CannedResponse out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (req.method == "GET" && req.query.rfind("start=0&", 0) == 0 && !first_page_.empty()) {
        out.body = first_page_;
        first_page_.clear();
        return out;
      }
    }
    httplib::Client upstream("127.0.0.1", upstream_port_);
    httplib::Headers headers;
    for (const auto &h : req.headers) {
      if (h.first != "host" && h.first != "content-length" && h.first != "connection")
        headers.emplace(h.first, h.second);
    }
    const std::string target = req.path + (req.query.empty() ? "" : "?" + req.query);
    httplib::Result r = req.method == "POST"
                            ? upstream.Post(target, headers, req.body, req.header("content-type"))
                        : req.method == "DELETE" ? upstream.Delete(target, headers)
                                                 : upstream.Get(target, headers);
    if (!r) {
      out.status = 502;
      return out;
    }
    out.status = r->status;
    out.body = r->body;
    for (const auto &h : r->headers) {
      if (h.first == "Location") out.headers.emplace_back(h.first, h.second);
    }
    return out;
  }

  int upstream_port_;
  std::mutex mutex_;
  std::string first_page_;
  CaptureServer server_;
};

// Pages that are well-formed JSON but not what the protocol allows. Text that is not UTF-8, an
// unpaired surrogate of either kind and a raw control character (NUL included) all follow one
// rule: the page is refused with 08S01 naming the row and column, nothing of it delivered.
TEST_F(PageValuesTest, PagesAgainstTheProtocolAreRefusedWithTheirPlace) {
  PageProxy proxy(service->port());
  auto keys = dsn_keys();
  keys["ServerPort"] = std::to_string(proxy.port());
  keys["QueryBatchSize"] = "2";
  config().add_dsn("proxied", keys);
  SQLHDBC conn = alloc_dbc();
  ASSERT_ODBC_OK(connect(conn, "proxied"), SQL_HANDLE_DBC, conn);

  const std::string schema = R"("schema":{"columns":[{"name":"a","dataType":{"type":"STRING"}},)"
                             R"({"name":"b","dataType":{"type":"STRING"}}]})";
  struct Case {
    std::string data;  // the page's "data" object, without the schema
    const char *message;
  } cases[] = {
      {R"({"totalRows":2,"rows":[["x","y"],"row"]})", "row 2 is not an array"},
      {R"({"totalRows":1,"rows":[null]})", "row 1 is not an array"},
      {R"({"totalRows":1,"rows":[{"a":"x"}]})", "row 1 is not an array"},
      {R"({"totalRows":-5,"rows":[["x","y"]]})", "\"totalRows\" is -5"},
      {R"({"totalRows":3,"rows":[["x","y"],["x","y"],["x","y"]]})",
       "more rows than the 2 asked for"},
      // Every row has a value for each column, no fewer and no more.
      {R"({"totalRows":2,"rows":[["x","y"],["x"]]})",
       "row 2 has 1 values, fewer than the 2 of the page's first row"},
      {R"({"totalRows":2,"rows":[["x","y"],["x","y",[]]]})",
       "row 2 has more values than the 2 of the page's first row"},
      {R"({"totalRows":1,"rows":[["x"]]})", "the schema has 2 columns but the rows have 1 values"},
      {R"({"totalRows":1,"rows":[["x","y","z"]]})",
       "the schema has 2 columns but the rows have 3 values"},
      {"{\"totalRows\":1,\"rows\":[[\"x\",\"caf\xe9\"]]}",
       "row 1, column 2 holds text that is not valid UTF-8"},
      {"{\"totalRows\":1,\"rows\":[[\"\xed\xa0\x80\",\"y\"]]}",
       "row 1, column 1 holds text that is not valid UTF-8"},
      {R"({"totalRows":2,"rows":[["x","y"],["\udc00","y"]]})",
       "row 2, column 1 holds an unpaired surrogate"},
      {R"({"totalRows":1,"rows":[["x","\ud800 high"]]})",
       "row 1, column 2 holds an unpaired surrogate"},
      {"{\"totalRows\":1,\"rows\":[[\"tab\there\",\"y\"]]}",
       "row 1, column 1 holds a raw control character"},
      {std::string("{\"totalRows\":1,\"rows\":[[\"x\",\"nul") + '\0' + "here\"]]}",
       "row 1, column 2 holds a raw control character"},
      // A column name in the schema follows the same rule.
      {"{\"totalRows\":1,\"rows\":[[\"x\",\"y\"]],\"schema\":{\"columns\":[{\"name\":\"\xff\","
       "\"dataType\":{\"type\":\"STRING\"}},{\"name\":\"b\"}]}}",
       "holds text that is not valid UTF-8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const bool has_schema = c.data.find("\"schema\"") != std::string::npos;
    proxy.replace_first_page(
        "{\"data\":" + (has_schema ? c.data : "{" + schema + "," + c.data.substr(1)) + "}");
    SQLHSTMT stmt = alloc_stmt(conn);
    SQLWCHAR buf[16];
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    SQLRETURN rc = exec_direct(stmt, "SELECT n, n FROM t");
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
    EXPECT_EQ(rc, SQL_ERROR);
    const auto records = diag_records(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].sqlstate, "08S01");
    EXPECT_NE(records[0].message.find(c.message), std::string::npos) << records[0].message;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  SQLDisconnect(conn);
}

}  // namespace
