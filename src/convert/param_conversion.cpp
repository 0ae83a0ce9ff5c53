/*
 * Turns one bound application parameter into a JSON value. read_descrec_value() logs entry and
 * exit around read_value(), which first looks at the indicator, then finds the C type in
 * kParamTypes, checks the length and the buffer, and finally locates the element for the requested
 * row. Character data goes on to read_char(), the other families are converted in a switch. Each
 * conversion assigns the output only once it has succeeded, and application memory is read through
 * memcpy because bound elements may be unaligned.
 */
#include "convert/param_conversion.h"

#include <json/json.h>
#include <sqlext.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/sqlnumeric.h"
#include "descriptor/descriptor_record.h"
#include "diag/errors.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// Selects the conversion branch in read_value(). A new family needs its own case there: the
// default branch returns SQL_ERROR without adding a diagnostic.
enum ParamFamily {
  PF_CHAR,
  PF_WCHAR,
  PF_SIGNED,
  PF_UNSIGNED,
  PF_FLOAT,
  PF_DOUBLE,
  PF_NUMERIC,
  PF_DATE,
  PF_TIME,
  PF_TIMESTAMP,
  PF_BINARY,
};

struct ParamType {
  SQLSMALLINT c_type;
  ParamFamily family;
  // Also the distance between rows for fixed-size types, whatever octet_length the record holds.
  std::size_t element_size;  // 0: variable, the record's octet_length
  bool json_unsigned;        // integers sent as JSON unsigned integers
  const char *name;          // for trace lines
};

// Searched from the top by C type. Pairs such as SQL_C_SSHORT and SQL_C_SHORT have the same layout
// and share one trace name. Integer rows must have size 1, 2, 4 or 8, because read_signed() and
// read_unsigned() treat any other size as 8.
const ParamType kParamTypes[] = {
    {SQL_C_CHAR, PF_CHAR, 0, false, "SQL_C_CHAR"},
    {SQL_C_WCHAR, PF_WCHAR, 0, false, "SQL_C_WCHAR"},
    {SQL_C_SSHORT, PF_SIGNED, 2, false, "SQL_C_SSHORT"},
    {SQL_C_SHORT, PF_SIGNED, 2, false, "SQL_C_SSHORT"},
    {SQL_C_USHORT, PF_UNSIGNED, 2, false, "SQL_C_USHORT"},
    {SQL_C_SLONG, PF_SIGNED, 4, false, "SQL_C_SLONG"},
    {SQL_C_LONG, PF_SIGNED, 4, false, "SQL_C_SLONG"},
    {SQL_C_ULONG, PF_UNSIGNED, 4, true, "SQL_C_ULONG"},
    {SQL_C_STINYINT, PF_SIGNED, 1, false, "SQL_C_STINYINT"},
    {SQL_C_TINYINT, PF_SIGNED, 1, false, "SQL_C_STINYINT"},
    {SQL_C_UTINYINT, PF_UNSIGNED, 1, false, "SQL_C_UTINYINT"},
    {SQL_C_BIT, PF_UNSIGNED, 1, false, "SQL_C_BIT"},  // the byte's value, not a boolean
    {SQL_C_SBIGINT, PF_SIGNED, 8, false, "SQL_C_SBIGINT"},
    {SQL_C_UBIGINT, PF_UNSIGNED, 8, true, "SQL_C_UBIGINT"},
    {SQL_C_FLOAT, PF_FLOAT, sizeof(SQLREAL), false, "SQL_C_FLOAT"},
    {SQL_C_DOUBLE, PF_DOUBLE, sizeof(SQLDOUBLE), false, "SQL_C_DOUBLE"},
    {SQL_C_NUMERIC, PF_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), false, "SQL_C_NUMERIC"},
    {SQL_C_TYPE_DATE, PF_DATE, sizeof(DATE_STRUCT), false, "SQL_C_TYPE_DATE"},
    {SQL_C_TYPE_TIME, PF_TIME, sizeof(TIME_STRUCT), false, "SQL_C_TYPE_TIME"},
    {SQL_C_TYPE_TIMESTAMP, PF_TIMESTAMP, sizeof(TIMESTAMP_STRUCT), false, "SQL_C_TYPE_TIMESTAMP"},
    {SQL_C_BINARY, PF_BINARY, 0, false, "SQL_C_BINARY"},
};

const ParamType *find_param_type(SQLSMALLINT c_type) {
  for (const ParamType &row : kParamTypes) {
    if (row.c_type == c_type) return &row;
  }
  return nullptr;
}

// SQL_LEN_DATA_AT_EXEC(n) encodes n as -100 - n, so n = 10 arrives as -110 and everything from
// -100 down matches. SQL_NULL_DATA (-1) and SQL_NTS (-3) do not.
bool is_data_at_exec(SQLLEN len) {
  return len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Entry `row` of an application's length or indicator array. Row-wise arrays (packed rows, as
// pyodbc binds them) may put it at any address, so it is copied, never dereferenced.
SQLLEN entry(const SQLLEN *array, SQLULEN row, SQLLEN absent) {
  // The caller chooses what a missing array means: read_value() passes 0 for the indicator (not
  // NULL) and SQL_NTS for the length (terminated text).
  if (array == nullptr) return absent;
  SQLLEN value;
  std::memcpy(&value, reinterpret_cast<const unsigned char *>(array) + row * sizeof(SQLLEN),
              sizeof value);
  return value;
}

// Reads an object at an application element, which may be unaligned.
template <typename T>
T get(const unsigned char *element) {
  T v;
  std::memcpy(&v, element, sizeof(T));
  return v;
}

// The narrow types are sign-extended on return: the single byte 0xFF gives -1 here and 255 in
// read_unsigned().
std::int64_t read_signed(const unsigned char *p, std::size_t size) {
  switch (size) {
    case 1:
      return get<std::int8_t>(p);
    case 2:
      return get<std::int16_t>(p);
    case 4:
      return get<std::int32_t>(p);
    default:
      return get<std::int64_t>(p);
  }
}

std::uint64_t read_unsigned(const unsigned char *p, std::size_t size) {
  switch (size) {
    case 1:
      return get<std::uint8_t>(p);
    case 2:
      return get<std::uint16_t>(p);
    case 4:
      return get<std::uint32_t>(p);
    default:
      return get<std::uint64_t>(p);
  }
}

// len is a byte count or SQL_NTS, for wide text too; read_value() has already refused other
// negative lengths and a null buffer. Both encodings end up as UTF-8 in text, but bad input is
// treated differently: narrow text is repaired, wide text is refused.
SQLRETURN read_char(ODBCErrorContext &diag, const unsigned char *p, SQLLEN len, bool wide,
                    const ParamType &type, Json::Value &out, int number) {
  std::string text;
  if (!wide) {
    const char *s = reinterpret_cast<const char *>(p);
    if (len == SQL_NTS) {
      TRACE("String length was unspecified; using strlen()");
      len = static_cast<SQLLEN>(std::strlen(s));
    }
    TRACE("Input string is \"%.*s\", length = %d", static_cast<int>(len), s, static_cast<int>(len));
    text.assign(s, static_cast<std::size_t>(len));
    if (fix_utf8(text))
      LOG("Had to fix incoming string to make it UTF-8!  Result is \"%s\"", text.c_str());
  } else {
    std::size_t units;
    if (len == SQL_NTS) {
      TRACE("String length was unspecified; using swchar_strlen()");
      units = 0;
      while (get<utf16char_t>(p + units * sizeof(utf16char_t)) != 0) ++units;
    } else {
      // Bytes to code units; an odd trailing byte is dropped, so 7 bytes give 3 units.
      units = static_cast<std::size_t>(len) / sizeof(utf16char_t);
    }
    // A copy: the element may be unaligned, and the converter reads whole code units.
    utf16string wide_text(units, 0);
    if (units > 0) std::memcpy(&wide_text[0], p, units * sizeof(utf16char_t));
    // The converter takes a 32-bit count, so the size is tested first; otherwise the cast could
    // silently shorten the text.
    if (units > UINT32_MAX ||
        !try_utf16_to_utf8(wide_text.data(), static_cast<std::uint32_t>(units), text)) {
      LOG("Parameter %d holds invalid UTF-16 text", number);
      diag.add_error(ERR_GENERAL_ERROR, "Parameter %d holds text that is not valid UTF-16", number);
      return SQL_ERROR;
    }
  }
  TRACE("Read %s value \"%s\" (length %d) for value %d", type.name, text.c_str(),
        static_cast<int>(text.size()), number);
  out = Json::Value(text);
  return SQL_SUCCESS;
}

SQLRETURN read_value(ODBCErrorContext &diag, const DescriptorRecord &rec, Json::Value &out,
                     SQLULEN row, int number) {
  const SQLLEN indicator = entry(rec.indicator_ptr, row, 0);
  // Tested before the type and the buffer, so a NULL needs neither a supported C type nor a data
  // pointer. Only the indicator array is consulted for this.
  if (indicator == SQL_NULL_DATA) {
    TRACE("Setting value %d to NULL.", number);
    out = Json::Value();
    return SQL_SUCCESS;
  }
  if (rec.concise_type == SQL_C_DEFAULT) {
    LOG("SQL_C_DEFAULT specified for value %d; not yet implemented", number);
    diag.add_error(ERR_NOT_IMPLEMENTED, "SQL_C_DEFAULT is not yet implemented");
    return SQL_ERROR;
  }
  const ParamType *type = find_param_type(rec.concise_type);
  if (type == nullptr) {
    LOG_WARN("Unsupported ValueType %s (%d) for parameter %d", sqlctype_to_str(rec.concise_type),
             static_cast<int>(rec.concise_type), number);
    diag.add_error(ERR_NOT_IMPLEMENTED, "Unsupported ValueType %s (%d) for parameter %d",
                   sqlctype_to_str(rec.concise_type), static_cast<int>(rec.concise_type), number);
    return SQL_ERROR;
  }
  // The type has a table row, so it would pass the lookup above; it is refused here with a message
  // of its own.
  if (type->family == PF_BINARY) {
    diag.add_error(ERR_NOT_IMPLEMENTED, "SQL_C_BINARY not yet implemented");
    return SQL_ERROR;
  }
  const SQLLEN len = entry(rec.octet_length_ptr, row, SQL_NTS);
  // Has to come before the two checks below. These markers are negative and would be reported as
  // invalid character lengths, and the data pointer of such a parameter need not point to a value.
  // It applies to fixed-size types as well.
  if (is_data_at_exec(indicator) || is_data_at_exec(len)) {
    LOG_ERROR("Parameter %d is a data-at-execution parameter; its buffer holds no value", number);
    diag.add_error(ERR_GENERAL_ERROR,
                   "Parameter %d is a data-at-execution parameter: its value must be supplied "
                   "with SQLPutData",
                   number);
    return SQL_ERROR;
  }
  const bool is_char = type->family == PF_CHAR || type->family == PF_WCHAR;
  // Other families ignore the length, as their size comes from the table.
  if (is_char && len < 0 && len != SQL_NTS) {
    LOG_ERROR("Invalid length %lld for parameter %d", static_cast<long long>(len), number);
    diag.add_error(ERR_INVALID_BUFFER_LENGTH,
                   "Invalid string or buffer length %lld for parameter %d",
                   static_cast<long long>(len), number);
    return SQL_ERROR;
  }
  // Holds for a zero length as well: an empty string still needs a buffer.
  if (rec.data_ptr == nullptr) {
    LOG_ERROR("Parameter %d has no data buffer", number);
    diag.add_error(ERR_INVALID_NULL_POINTER,
                   "Invalid use of null pointer: parameter %d has no data buffer", number);
    return SQL_ERROR;
  }

  // Character elements are spaced by the record's octet_length. A negative one becomes 0, as the
  // cast would otherwise turn it into a huge step.
  const std::size_t element_size =
      type->element_size != 0
          ? type->element_size
          : static_cast<std::size_t>(rec.octet_length > 0 ? rec.octet_length : 0);
  // With 4-byte integers, row 3 is read 12 bytes after data_ptr.
  const unsigned char *p = static_cast<const unsigned char *>(rec.data_ptr) + row * element_size;
  if (is_char) {
    TRACE("Row number = %u, record length = %u", static_cast<unsigned>(row),
          static_cast<unsigned>(element_size));
    return read_char(diag, p, len, type->family == PF_WCHAR, *type, out, number);
  }

  // That length is reached with a year of -32768 and 65535 in the five other fields: 6 characters
  // for the year, 5 x 6 with their separators, 4 for the milliseconds, and the NUL.
  char text[48];  // the longest timestamp text is 41 bytes
  switch (type->family) {
    case PF_SIGNED: {
      const std::int64_t v = read_signed(p, type->element_size);
      TRACE("Read %s parameter %lld for value %d", type->name, static_cast<long long>(v), number);
      out = Json::Value(static_cast<Json::Int64>(v));
      return SQL_SUCCESS;
    }
    case PF_UNSIGNED: {
      const std::uint64_t v = read_unsigned(p, type->element_size);
      TRACE("Read %s parameter %llu for value %d", type->name, static_cast<unsigned long long>(v),
            number);
      // The types sent as signed are at most 2 bytes wide, so the cast cannot change their value.
      out = type->json_unsigned ? Json::Value(static_cast<Json::UInt64>(v))
                                : Json::Value(static_cast<Json::Int64>(v));
      return SQL_SUCCESS;
    }
    case PF_FLOAT:
    case PF_DOUBLE: {
      // Widening is exact but shows the float's own rounding: 0.1f becomes about 0.1000000015.
      const double v =
          type->family == PF_FLOAT ? static_cast<double>(get<SQLREAL>(p)) : get<SQLDOUBLE>(p);
      if (!std::isfinite(v)) {
        diag.add_error(ERR_NUMERIC_OUT_OF_RANGE,
                       "Numeric value out of range: parameter %d is not a finite number", number);
        return SQL_ERROR;
      }
      TRACE("Read %s parameter %f for value %d", type->name, v, number);
      out = Json::Value(v);
      return SQL_SUCCESS;
    }
    case PF_NUMERIC: {
      const auto numeric = get<SQL_NUMERIC_STRUCT>(p);
      std::string digits;
      sqlnumeric_to_string(&numeric, digits);
      // Sent as a JSON string, so the digits are not rounded to a double.
      out = Json::Value(digits);
      return SQL_SUCCESS;
    }
    case PF_DATE: {
      const auto d = get<DATE_STRUCT>(p);
      // The widths only pad, so year 2024, month 3, day 5 becomes "2024-03-05".
      std::snprintf(text, sizeof(text), "%04d-%02u-%02u", d.year, d.month, d.day);
      TRACE("Incoming DATE_STRUCT for value %d is [%s]", number, text);
      out = Json::Value(text);
      return SQL_SUCCESS;
    }
    case PF_TIME: {
      const auto t = get<TIME_STRUCT>(p);
      std::snprintf(text, sizeof(text), "%02u:%02u:%02u", t.hour, t.minute, t.second);
      TRACE("Incoming TIME_STRUCT for value %d is [%s]", number, text);
      out = Json::Value(text);
      return SQL_SUCCESS;
    }
    case PF_TIMESTAMP: {
      const auto ts = get<TIMESTAMP_STRUCT>(p);
      // This limit also keeps the milliseconds below at three digits, since 999999999 / 1000000 is
      // 999.
      if (ts.fraction > 999999999u) {
        diag.add_error(ERR_DATETIME_OVERFLOW,
                       "Datetime field overflow: parameter %d has a fraction of %u nanoseconds",
                       number, static_cast<unsigned>(ts.fraction));
        return SQL_ERROR;
      }
      // The fraction is cut to milliseconds, not rounded: 123987654 ns is written as ".123".
      std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02u:%02u:%02u.%03u", ts.year, ts.month,
                    ts.day, ts.hour, ts.minute, ts.second,
                    static_cast<unsigned>(ts.fraction / 1000000u));
      TRACE("Incoming TIMESTAMP_STRUCT for value %d is [%s]", number, text);
      out = Json::Value(text);
      return SQL_SUCCESS;
    }
    default:
      break;
  }
  return SQL_ERROR;  // not reached: every family is handled above
}

}  // namespace

// A missing array counts as 0, which is not a marker, so a record with neither array gives false.
bool is_data_at_exec_parameter(const DescriptorRecord &app_rec, SQLULEN row) {
  return is_data_at_exec(entry(app_rec.indicator_ptr, row, 0)) ||
         is_data_at_exec(entry(app_rec.octet_length_ptr, row, 0));
}

// Uses the same table as read_value(), so both agree on the spacing of fixed-size elements.
std::size_t fixed_value_size(SQLSMALLINT c_type) {
  const ParamType *type = find_param_type(c_type);
  return type != nullptr ? type->element_size : 0;
}

SQLRETURN read_descrec_value(ODBCErrorContext &diag, const DescriptorRecord &app_rec,
                             const DescriptorRecord *impl_rec, Json::Value &out, SQLULEN row,
                             int param_number) {
  LOG("Entering read_descrec_value(row_num = %u, col_num = %d)", static_cast<unsigned>(row),
      param_number);
  const SQLRETURN rc = read_value(diag, app_rec, out, row, param_number);
  LOG("Leaving read_descrec_value(row_num = %u, col_num = %d) with rc = %s (%d)",
      static_cast<unsigned>(row), param_number, sqlreturn_to_str(rc), static_cast<int>(rc));
  return rc;
}

}  // namespace zodbc
