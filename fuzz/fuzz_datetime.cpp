// Column values into application buffers, centred on the date/time text conversions: a text
// (or, with the high bit of the first byte, any JSON value) into a DATE, TIME or TIMESTAMP
// target, and also into the character, numeric and floating-point targets that parse text.
// Buffers are allocated to exactly the size the driver may write (the element size, or the
// buffer length for text), so the address sanitizer reports any write past them; values are
// also taken in pieces (SQLGetData) until the driver reports the end.
#include <json/json.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "convert/column_conversion.h"
#include "convert/piece_writer.h"
#include "diag/errors.h"
#include "fuzz_support.h"

using namespace zodbc;

namespace {

struct Target {
  SQLSMALLINT type;
  size_t element;  // 0: the buffer length decides
};

const Target kTargets[] = {
    {SQL_C_TYPE_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TYPE_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_TYPE_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TYPE_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_CHAR, 0},
    {SQL_C_WCHAR, 0},
    {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {SQL_C_DOUBLE, sizeof(double)},
    {SQL_C_FLOAT, sizeof(float)},
    {SQL_C_SLONG, 4},
    {SQL_C_UTINYINT, 1},
    {SQL_C_SBIGINT, 8},
    {SQL_C_UBIGINT, 8},
    {SQL_C_BINARY, 0},
};

const char *const kColumnTypes[] = {"DATE",   "TIME",    "DATE_TIME", "OFFSET_DATE_TIME",
                                    "STRING", "DECIMAL", "DOUBLE",    "INTEGER"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  if (size < 3) return 0;
  const Target &target = kTargets[(data[0] & 0x7F) % (sizeof kTargets / sizeof kTargets[0])];
  const bool as_json = (data[0] & 0x80) != 0;
  const SQLLEN buffer_length = data[1];
  const char *column_type = kColumnTypes[data[2] % (sizeof kColumnTypes / sizeof kColumnTypes[0])];
  const std::string text(reinterpret_cast<const char *>(data + 3), size - 3);

  Json::Value row(Json::arrayValue);
  if (as_json) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
      if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return 0;
    } catch (const std::exception &) {
      return 0;
    }
    row.append(value);
  } else {
    row.append(Json::Value(text));
  }
  const Cell cell = Cell::of(row[0]);
  const RowView cells(&cell, 1);
  Json::Value schema;
  Json::Value column;
  column["name"] = "c";
  column["dataType"]["type"] = column_type;
  schema["columns"].append(column);

  const size_t bytes = target.element != 0 ? target.element : static_cast<size_t>(buffer_length);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes > 0 ? bytes : 1]);
  const SQLLEN capacity = target.element != 0 ? static_cast<SQLLEN>(target.element) : buffer_length;
  ColumnConversionOptions options;
  options.use_utf8 = (data[1] & 1) == 0;

  // Pieces can make progress only when a buffer holds a whole unit (a UTF-16 surrogate pair
  // is never split) and the terminator.
  const SQLLEN min_piece = target.type == SQL_C_WCHAR ? 6 : target.type == SQL_C_CHAR ? 2 : 1;
  const int passes = capacity >= min_piece ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    ODBCErrorContext diag;
    SQLLEN indicator = 0;
    SQLLEN offset = 0;
    // Whole value (pass 0), then in pieces until the driver says there is no more.
    // Enough calls for the longest form of the value (UTF-16, or repaired text) one unit a piece.
    const int max_calls = static_cast<int>(4 * size + 16);
    for (int call = 0; call < max_calls; ++call) {
      std::memset(buffer.get(), 0xAB, bytes > 0 ? bytes : 1);
      const SQLRETURN rc = store_column_value(diag, options, schema, cells, 1, target.type,
                                              bytes > 0 ? buffer.get() : nullptr, capacity,
                                              &indicator, 0, pass == 0 ? nullptr : &offset);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR && rc != SQL_NO_DATA)
        zfuzz::fail("unexpected return code " + std::to_string(rc));
      if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) {
        if (!diag.has_errors()) zfuzz::fail("a warning or an error without a diagnostic");
      }
      if (pass == 0 || rc == SQL_NO_DATA || rc == SQL_ERROR) break;
      if (rc == SQL_SUCCESS && offset != kPieceDone) zfuzz::fail("success before the end");
      if (call == max_calls - 1) zfuzz::fail("a value in pieces never ends");
      diag.clear_errors();
    }
  }
  return 0;
}
