// Service answers after the HTTP layer: the prepare answer, the execute answer, the parameter
// status answer and the pages of rows, through the statement's real request path (the fake
// transport in fake_curl.cpp serves them). Each input is a few control bytes followed by answer
// bodies separated by the byte 0x1E; a body that starts with three digits and a blank carries
// its own HTTP status. The statement is then described, fetched in blocks into bound columns of
// several types, read with SQLGetData and closed. Invariants: nothing crashes or leaks (the
// sanitizers), every failure has a diagnostic, rows-fetched and row statuses stay within the
// row array, and nothing is written past a bound buffer.
#include <json/json.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "config/config_map.h"
#include "connection/connection.h"
#include "driver/alloc.h"
#include "driver/entry_frame.h"
#include "driver/env.h"
#include "fake_curl.h"
#include "fuzz_support.h"
#include "statement/statement.h"

using namespace zodbc;

namespace {

constexpr char kSeparator = '\x1e';
constexpr unsigned char kSentinel = 0xAB;

SPConnection &connection() {
  static SPEnvironment env = std::make_shared<Environment>();
  static SPConnection conn = [] {
    SPConnection c = std::make_shared<Connection>(env);
    ConfigMap config;
    set_config_attr_value(config, "DSN", "fuzz");
    set_config_attr_value(config, "ServerName", "127.0.0.1");
    set_config_attr_value(config, "ServerPort", "9");
    set_config_attr_value(config, "UseSSL", "false");
    set_config_attr_value(config, "UID", "fuzzer");
    set_config_attr_value(config, "PWD", "fuzz-password");
    set_config_attr_value(config, "QueryBatchSize", "3");
    set_config_attr_value(config, "LogPath", "/dev/null");
    set_config_attr_value(config, "LogLevel", "TRACE");
    fakecurl::script({fakecurl::Answer{200, "{\"access_token\":\"fuzz-token\"}", {}}});
    if (c->connect(config, false) != SQL_SUCCESS) zfuzz::fail("the fake login failed");
    return c;
  }();
  return conn;
}

std::deque<fakecurl::Answer> answers_from(const uint8_t *data, size_t size) {
  std::deque<fakecurl::Answer> out;
  std::string all(reinterpret_cast<const char *>(data), size);
  size_t from = 0;
  while (from <= all.size() && out.size() < 16) {
    size_t to = all.find(kSeparator, from);
    if (to == std::string::npos) to = all.size();
    fakecurl::Answer answer;
    answer.body = all.substr(from, to - from);
    if (answer.body.size() >= 4 && answer.body[3] == ' ' && isdigit(answer.body[0]) &&
        isdigit(answer.body[1]) && isdigit(answer.body[2])) {
      answer.status = std::stol(answer.body.substr(0, 3));
      answer.body.erase(0, 4);
    }
    out.push_back(std::move(answer));
    from = to + 1;
  }
  return out;
}

struct Binding {
  SQLSMALLINT type;
  SQLLEN element;
};
const Binding kBindings[] = {
    {SQL_C_CHAR, 9},
    {SQL_C_WCHAR, 14},
    {SQL_C_SLONG, 4},
    {SQL_C_SBIGINT, 8},
    {SQL_C_DOUBLE, 8},
    {SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {SQL_C_BIT, 1},
};
constexpr size_t kBindingCount = sizeof kBindings / sizeof kBindings[0];

// The work of one entry point as the frame runs it: an exception becomes a diagnostic. No
// function name: the frame would then add a stand-in record to an SQL_ERROR left without one,
// and hide from expect_diagnostic the very fault it looks for.
template <typename Work>
SQLRETURN call(Statement &stmt, Work &&work) {
  stmt.clear_errors();
  return run_guarded(
      stmt, [&](Statement &) { return work(); }, stmt, nullptr);
}

void expect_diagnostic(Statement &stmt, SQLRETURN rc, const char *what) {
  if ((rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) && !stmt.has_errors())
    zfuzz::fail(std::string(what) + " failed or warned without a diagnostic");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  SPConnection &conn = connection();
  if (size < 3) return 0;
  const uint8_t flow = data[0];
  const uint8_t bind_bits = data[1];
  const uint8_t read_bits = data[2];
  fakecurl::script(answers_from(data + 3, size - 3));

  SQLHANDLE handle = nullptr;
  if (odbc_alloc_stmt(conn, &handle) != SQL_SUCCESS) zfuzz::fail("statement allocation failed");
  Statement &stmt = *static_cast<Statement *>(handle);
  // A time-out below the first retry pause: a 5xx page answer fails at once instead of sleeping.
  stmt.set_stmt_attr(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);

  const SQLULEN array_size = 1 + (bind_bits & 3);
  const size_t columns = (bind_bits >> 2) & 3;
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  std::vector<std::unique_ptr<SQLLEN[]>> indicators;
  std::vector<SQLLEN> element_sizes;
  SQLUSMALLINT statuses[4 + 1];
  SQLULEN fetched = 0;
  stmt.set_stmt_attr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(array_size), 0);
  stmt.set_stmt_attr(SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  stmt.set_stmt_attr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);

  SQLINTEGER param[2] = {42, -7};
  SQLLEN param_ind[2] = {0, 0};
  SQLUSMALLINT param_status[3] = {kSentinel, kSentinel, kSentinel};
  SQLULEN processed = 0;
  SQLRETURN rc;
  if (flow & 1) {
    // Prepared, with one parameter and a status array: the status request is read too.
    rc = call(stmt, [&] { return stmt.prepare("SELECT ?"); });
    expect_diagnostic(stmt, rc, "prepare");
    stmt.bind_parameter(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, param, 0, param_ind);
    stmt.set_stmt_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
    stmt.set_stmt_attr(SQL_ATTR_PARAM_STATUS_PTR, param_status, 0);
    stmt.set_stmt_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    if (flow & 2) {
      SQLSMALLINT count = 0;
      rc = call(stmt, [&] {
        return stmt.num_result_cols(&count);
      });  // runs the prepared statement to describe it
      expect_diagnostic(stmt, rc, "num_result_cols");
    }
    rc = call(stmt, [&] { return stmt.execute(); });
    expect_diagnostic(stmt, rc, "execute");
    if (param_status[2] != kSentinel) zfuzz::fail("parameter status written past the set count");
  } else {
    rc = call(stmt, [&] { return stmt.exec_direct("SELECT 1"); });
    expect_diagnostic(stmt, rc, "exec_direct");
  }

  SQLSMALLINT count = 0;
  rc = call(stmt, [&] { return stmt.num_result_cols(&count); });
  expect_diagnostic(stmt, rc, "num_result_cols");
  const int described = count > 0 ? std::min<int>(count, 4) : 0;
  for (int c = 1; c <= described; ++c) {
    SQLWCHAR name[6];
    std::memset(name, kSentinel, sizeof name);
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN column_size = 0;
    rc = call(stmt, [&] {
      return stmt.describe_col(static_cast<SQLUSMALLINT>(c), name, 5, &name_length, &type,
                               &column_size, &digits, &nullable);
    });
    expect_diagnostic(stmt, rc, "describe_col");
    // The buffer length counts characters: 5 of the 6 may be written, never the sixth.
    const unsigned char *tail = reinterpret_cast<const unsigned char *>(&name[5]);
    if (tail[0] != kSentinel || tail[1] != kSentinel)
      zfuzz::fail("describe_col wrote past the name buffer");
    SQLLEN numeric = 0;
    unsigned char text[7];
    std::memset(text, kSentinel, sizeof text);
    SQLSMALLINT text_length = 0;
    for (SQLUSMALLINT field :
         {SQL_DESC_TYPE_NAME, SQL_DESC_LENGTH, SQL_DESC_NULLABLE, SQL_DESC_SCALE, SQL_DESC_LABEL}) {
      rc = call(stmt, [&] {
        return stmt.col_attribute(static_cast<SQLUSMALLINT>(c), field, text, 6, &text_length,
                                  &numeric);
      });
      expect_diagnostic(stmt, rc, "col_attribute");
      if (text[6] != kSentinel) zfuzz::fail("col_attribute wrote past the buffer");
    }
  }

  for (size_t c = 0; c < columns; ++c) {
    const Binding &b = kBindings[(read_bits + c * 3) % kBindingCount];
    const size_t bytes = static_cast<size_t>(b.element) * array_size;
    buffers.emplace_back(new unsigned char[bytes]);
    std::memset(buffers.back().get(), kSentinel, bytes);
    indicators.emplace_back(new SQLLEN[array_size]);
    element_sizes.push_back(b.element);
    stmt.bind_col(static_cast<SQLUSMALLINT>(c + 1), b.type, buffers.back().get(), b.element,
                  indicators.back().get());
  }

  for (int f = 0; f < 8; ++f) {
    std::memset(statuses, kSentinel, sizeof statuses);
    const SQLSMALLINT orientation = (f == 3 && (flow & 4)) ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
    rc = call(stmt, [&] { return stmt.fetch_scroll(orientation, 0, true, nullptr, nullptr); });
    expect_diagnostic(stmt, rc, "fetch");
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      if (fetched == 0 || fetched > array_size) zfuzz::fail("rows fetched outside the row array");
    }
    if (reinterpret_cast<const unsigned char *>(&statuses[array_size])[0] != kSentinel)
      zfuzz::fail("row status written past the row array");
    if (rc == SQL_NO_DATA || rc == SQL_ERROR) break;
    // SQLGetData on the first unbound columns, in a small buffer.
    for (SQLUSMALLINT c = static_cast<SQLUSMALLINT>(columns + 1);
         c <= static_cast<SQLUSMALLINT>(std::min<int>(count, static_cast<int>(columns) + 2)); ++c) {
      char small[5];
      std::memset(small, kSentinel, sizeof small);
      SQLLEN ind = 0;
      rc = call(stmt, [&] {
        return stmt.get_data(c, (read_bits & 0x80) ? SQL_C_WCHAR : SQL_C_CHAR, small, 4, &ind);
      });
      expect_diagnostic(stmt, rc, "get_data");
      if (static_cast<unsigned char>(small[4]) != kSentinel)
        zfuzz::fail("get_data wrote past the buffer");
    }
  }
  SQLLEN rows = 0;
  stmt.row_count(&rows);
  stmt.clear_errors();
  stmt.close_cursor();
  if (odbc_free_stmt(handle) != SQL_SUCCESS) zfuzz::fail("statement release failed");
  fakecurl::script({});
  fakecurl::clear_requests();
  (void)element_sizes;
  return 0;
}
