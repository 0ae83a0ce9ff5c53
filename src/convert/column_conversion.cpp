#include "convert/column_conversion.h"

#include <json/json.h>
#include <sqlext.h>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "convert/datetime_text.h"
#include "convert/json_text.h"
#include "convert/number_text.h"
#include "convert/piece_writer.h"
#include "convert/sqlnumeric.h"
#include "descriptor/descriptor_record.h"
#include "diag/errors.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

// Groups the C types by how they are stored: float and double share store_floating, and the three
// date and time families share store_datetime. TF_NOT_IMPLEMENTED marks a type that is recognised
// but refused.
enum TargetFamily {
  TF_CHAR,
  TF_WCHAR,
  TF_INTEGER,
  TF_FLOAT,
  TF_DOUBLE,
  TF_DATE,
  TF_TIME,
  TF_TIMESTAMP,
  TF_NUMERIC,
  TF_NOT_IMPLEMENTED,
};

// Bounds of an integer target. Text and nested values are of the wrong kind (07006); a number
// outside the bounds is out of range (22003), whatever its size.
struct IntegerLimits {
  bool is_signed;
  // The lower bound is signed and the upper one unsigned so that one struct can hold both
  // INT64_MIN and UINT64_MAX.
  std::int64_t min;
  std::uint64_t max;
  const char *name;  // for messages
};

struct ConversionTarget {
  SQLSMALLINT c_type;
  TargetFamily family;
  std::size_t element_size;  // 0: variable, the record's octet_length
  // Must be set for each TF_INTEGER row, because store_integer dereferences it without a check;
  // the other rows leave it null.
  const IntegerLimits *limits;
};

namespace {

const IntegerLimits kSChar{true, -128, 127, "SQLSCHAR"};
const IntegerLimits kUChar{false, 0, 255, "SQLCHAR"};
const IntegerLimits kSShort{true, -32768, 32767, "SQLSMALLINT"};
const IntegerLimits kUShort{false, 0, 65535, "SQLUSMALLINT"};
const IntegerLimits kSLong{true, INT32_MIN, INT32_MAX, "SQLINTEGER"};
const IntegerLimits kULong{false, 0, UINT32_MAX, "SQLUINTEGER"};
const IntegerLimits kSBigInt{true, INT64_MIN, INT64_MAX, "SQLBIGINT"};
const IntegerLimits kUBigInt{false, 0, UINT64_MAX, "SQLUBIGINT"};

const ConversionTarget kTargets[] = {
    {SQL_C_CHAR, TF_CHAR, 0, nullptr},
    {SQL_C_WCHAR, TF_WCHAR, 0, nullptr},
    {SQL_C_STINYINT, TF_INTEGER, 1, &kSChar},
    {SQL_C_TINYINT, TF_INTEGER, 1, &kSChar},
    {SQL_C_UTINYINT, TF_INTEGER, 1, &kUChar},
    {SQL_C_BIT, TF_INTEGER, 1, &kUChar},
    {SQL_C_SSHORT, TF_INTEGER, 2, &kSShort},
    {SQL_C_SHORT, TF_INTEGER, 2, &kSShort},
    {SQL_C_USHORT, TF_INTEGER, 2, &kUShort},
    {SQL_C_SLONG, TF_INTEGER, 4, &kSLong},
    {SQL_C_LONG, TF_INTEGER, 4, &kSLong},
    {SQL_C_ULONG, TF_INTEGER, 4, &kULong},
    {SQL_C_SBIGINT, TF_INTEGER, 8, &kSBigInt},
    {SQL_C_UBIGINT, TF_INTEGER, 8, &kUBigInt},
    {SQL_C_FLOAT, TF_FLOAT, sizeof(SQLREAL), nullptr},
    {SQL_C_DOUBLE, TF_DOUBLE, sizeof(SQLDOUBLE), nullptr},
    {SQL_C_TYPE_DATE, TF_DATE, sizeof(DATE_STRUCT), nullptr},
    {SQL_C_TYPE_TIME, TF_TIME, sizeof(TIME_STRUCT), nullptr},
    {SQL_C_TYPE_TIMESTAMP, TF_TIMESTAMP, sizeof(TIMESTAMP_STRUCT), nullptr},
    {SQL_C_NUMERIC, TF_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), nullptr},
    {SQL_C_BINARY, TF_NOT_IMPLEMENTED, 0, nullptr},
};

const ConversionTarget *find_target(SQLSMALLINT c_type) {
  // Indexed by the type code: one look-up per converted value instead of a search of the table
  // (every C type code fits a signed byte).
  static const std::array<const ConversionTarget *, 256> index = [] {
    std::array<const ConversionTarget *, 256> out{};
    for (const ConversionTarget &row : kTargets) {
      if (row.c_type >= -128 && row.c_type <= 127)
        out[static_cast<std::size_t>(row.c_type + 128)] = &row;
    }
    return out;
  }();
  if (c_type >= -128 && c_type <= 127) return index[static_cast<std::size_t>(c_type + 128)];
  return nullptr;
}

// The ODBC default C type of each SQL type a column can report.
struct DefaultCType {
  SQLSMALLINT sql_type;
  SQLSMALLINT c_type;
};

const DefaultCType kDefaultCTypes[] = {
    {SQL_WVARCHAR, SQL_C_WCHAR},      {SQL_WLONGVARCHAR, SQL_C_WCHAR},
    {SQL_TINYINT, SQL_C_TINYINT},     {SQL_SMALLINT, SQL_C_SHORT},
    {SQL_INTEGER, SQL_C_LONG},        {SQL_BIGINT, SQL_C_SBIGINT},
    {SQL_REAL, SQL_C_FLOAT},          {SQL_DOUBLE, SQL_C_DOUBLE},
    {SQL_DECIMAL, SQL_C_CHAR},        {SQL_TYPE_DATE, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIME, SQL_C_TYPE_TIME}, {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
};

// Row `row`'s element of a target's data array, or null when there is no buffer.
unsigned char *element_of(const ColumnTarget &t, SQLULEN row) {
  return t.data == nullptr ? nullptr : t.data + row * t.data_stride;
}

// An entry of a length or indicator array; copied bytewise, as a row-wise structure may place
// it at any offset.
void put_entry(const ColumnTarget &t, SQLLEN *base, SQLULEN row, SQLLEN n) {
  if (base != nullptr)
    std::memcpy(reinterpret_cast<unsigned char *>(base) + row * t.entry_stride, &n, sizeof n);
}

// A separate indicator (set through the descriptor functions) must not keep a stale
// SQL_NULL_DATA from an earlier row.
void clear_separate_indicator(const ColumnTarget &t, SQLULEN row) {
  if (t.indicator != nullptr && t.indicator != t.length) put_entry(t, t.indicator, row, 0);
}

// Everything one conversion needs.
struct Conversion {
  ODBCErrorContext &diag;
  const ColumnConversionOptions &options;
  const ColumnTarget &t;
  const Cell &value;
  SQLULEN row;
  // Null when the value is not read in pieces. Otherwise 0 means nothing delivered yet and
  // kPieceDone means there is nothing left.
  SQLLEN *piece_offset;

  unsigned char *element() const { return element_of(t, row); }
  void set_length(SQLLEN n) const { set_entry(t.length, n); }
  void set_entry(SQLLEN *base, SQLLEN n) const { put_entry(t, base, row, n); }
  int col() const { return static_cast<int>(t.column); }
};

// Stores a trivially copyable value at an element that may be unaligned (row x octet_length).
template <typename T>
void put(unsigned char *element, const T &v) {
  // Without a buffer only the write is skipped; the conversion has still run, so its errors and
  // warnings are reported.
  if (element != nullptr) std::memcpy(element, &v, sizeof(T));
}

// Stores an integer in an element of `size` bytes (1, 2, 4, else 8), signed or unsigned as Wide
// is; the value is known to fit.
template <typename Wide>
void put_integer(unsigned char *element, std::size_t size, Wide v) {
  constexpr bool kSigned = std::is_signed_v<Wide>;
  switch (size) {
    case 1:
      put(element, static_cast<std::conditional_t<kSigned, std::int8_t, std::uint8_t>>(v));
      break;
    case 2:
      put(element, static_cast<std::conditional_t<kSigned, std::int16_t, std::uint16_t>>(v));
      break;
    case 4:
      put(element, static_cast<std::conditional_t<kSigned, std::int32_t, std::uint32_t>>(v));
      break;
    default:
      put(element, v);
      break;
  }
}

// The date/time structures field by field: a structure built field by field and then copied
// whole would wait for every one of those stores.
template <typename F>
void put_at(unsigned char *element, std::size_t offset, F v) {
  std::memcpy(element + offset, &v, sizeof v);
}
void put_fields(unsigned char *element, const DATE_STRUCT &v) {
  if (element == nullptr) return;
  put_at(element, offsetof(DATE_STRUCT, year), v.year);
  put_at(element, offsetof(DATE_STRUCT, month), v.month);
  put_at(element, offsetof(DATE_STRUCT, day), v.day);
}
void put_fields(unsigned char *element, const TIME_STRUCT &v) {
  if (element == nullptr) return;
  put_at(element, offsetof(TIME_STRUCT, hour), v.hour);
  put_at(element, offsetof(TIME_STRUCT, minute), v.minute);
  put_at(element, offsetof(TIME_STRUCT, second), v.second);
}
void put_fields(unsigned char *element, const TIMESTAMP_STRUCT &v) {
  if (element == nullptr) return;
  put_at(element, offsetof(TIMESTAMP_STRUCT, year), v.year);
  put_at(element, offsetof(TIMESTAMP_STRUCT, month), v.month);
  put_at(element, offsetof(TIMESTAMP_STRUCT, day), v.day);
  put_at(element, offsetof(TIMESTAMP_STRUCT, hour), v.hour);
  put_at(element, offsetof(TIMESTAMP_STRUCT, minute), v.minute);
  put_at(element, offsetof(TIMESTAMP_STRUCT, second), v.second);
  put_at(element, offsetof(TIMESTAMP_STRUCT, fraction), v.fraction);
}

std::uint64_t load8(const char *s) {
  std::uint64_t word;
  std::memcpy(&word, s, sizeof word);
  return word;
}

std::uint32_t load4(const char *s) {
  std::uint32_t word;
  std::memcpy(&word, s, sizeof word);
  return word;
}

// A word at a time, the last one taken from the end (overlapping the one before) when n is no
// multiple of its size: most text is a few dozen ASCII bytes.
[[gnu::always_inline]] inline bool is_ascii(const char *s, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + n - 16));
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    return _mm_movemask_epi8(high) == 0;
  }
#endif
  if (n >= 8) {
    std::uint64_t high = load8(s + n - 8);
    for (std::size_t i = 0; i + 8 <= n; i += 8) high |= load8(s + i);
    return (high & 0x8080808080808080u) == 0;
  }
  if (n >= 4) return ((load4(s) | load4(s + n - 4)) & 0x80808080u) == 0;
  unsigned high = 0;
  for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(s[i]);
  return high < 0x80;
}

// ASCII bytes s[0..n) and a terminator as UTF-16 code units at out, which may sit at an odd
// address: 2 x (n + 1) bytes, nothing written beyond them.
[[gnu::always_inline]] inline void widen_ascii(const char *s, std::size_t n, unsigned char *out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // A group of bytes becomes twice as many; a last group that would run past the end is taken
  // from the end instead, overlapping the one before (the same units are written again).
  auto widen16 = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * at), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * at + 16),
                     _mm_unpackhi_epi8(bytes, zero));
  };
  auto widen8 = [&](std::size_t at) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + at));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * at), _mm_unpacklo_epi8(bytes, zero));
  };
  auto widen4 = [&](std::size_t at) {
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(load4(s + at)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * at), _mm_unpacklo_epi8(bytes, zero));
  };
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) widen16(i);
    if (i < n) widen16(n - 16);
    i = n;
  } else if (n >= 8) {
    widen8(0);
    widen8(n - 8);
    i = n;
  } else if (n >= 4) {
    widen4(0);
    widen4(n - 4);
    i = n;
  }
#endif
  for (; i < n; ++i) {
    const utf16char_t unit16 = static_cast<unsigned char>(s[i]);
    std::memcpy(out + i * sizeof(utf16char_t), &unit16, sizeof(utf16char_t));
  }
  const utf16char_t terminator = 0;
  std::memcpy(out + n * sizeof(utf16char_t), &terminator, sizeof(utf16char_t));
}

// s[0..n) to out: a call of memcpy for text of a few bytes costs more than the copy.
[[gnu::always_inline]] inline void copy_text(unsigned char *out, const char *s, std::size_t n) {
  if (n > 16) {
    std::memcpy(out, s, n);
  } else if (n >= 8) {
    const std::uint64_t head = load8(s), tail = load8(s + n - 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    const std::uint32_t head = load4(s), tail = load4(s + n - 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(s[i]);
  }
}

// An 'e' or 'E' in s[0..n), eight bytes at a time like is_ascii.
[[gnu::always_inline]] inline bool has_exponent(const char *s, std::size_t n) {
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if ((s[i] | 0x20) == 'e') return true;
    }
    return false;
  }
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  // A zero byte of (word | 0x20...) ^ 'e'... is an 'e' or an 'E'.
  auto has_e = [](std::uint64_t word) {
    const std::uint64_t v = (word | 0x20 * kOnes) ^ ('e' * kOnes);
    return ((v - kOnes) & ~v & 0x80 * kOnes) != 0;
  };
  if (has_e(load8(s + n - 8))) return true;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    if (has_e(load8(s + i))) return true;
  }
  return false;
}

// ---- Character targets ----

// The ODBC character form of a DATE, TIME or DATE_TIME value ("yyyy-mm-dd hh:mm:ss.f" where the
// service writes a 'T'), into out; false (the text goes as sent) for other columns and for
// text that would lose something: a zone, digits beyond nanoseconds, another shape.
bool odbc_datetime_text(const ColumnTarget &t, const Cell &value, const char *s, std::size_t size,
                        char *out, std::size_t &n) {
  if (t.text_datetime < 0 || !value.isString()) return false;
  return datetime_text_as_odbc(s, size, static_cast<DateTimeKind>(t.text_datetime), out, n);
}

// The bytes a character buffer needs for a date, time or timestamp without its fraction, and a
// terminator.
std::size_t datetime_room(const ColumnTarget &t, bool wide) {
  const auto kind = static_cast<DateTimeKind>(t.text_datetime);
  return (datetime_text_without_fraction(kind) + 1) * (wide ? sizeof(utf16char_t) : 1);
}

// A date, time or timestamp may lose only its fraction to a short character buffer: one with no
// room for the rest and a terminator is 22003, nothing written.
bool datetime_fits(const Conversion &c, bool wide, SQLLEN L) {
  const auto kind = static_cast<DateTimeKind>(c.t.text_datetime);
  const std::size_t needed = datetime_room(c.t, wide);
  if (static_cast<std::size_t>(L) >= needed) return true;
  const char *what = kind == DateTimeKind::kDate   ? "date"
                     : kind == DateTimeKind::kTime ? "time"
                                                   : "timestamp";
  LOG("Column %d: a %s needs a buffer of %zu bytes, got %ld", c.col(), what, needed,
      static_cast<long>(L));
  c.diag.add_error(ERR_NUMERIC_OUT_OF_RANGE,
                   "The %s of column %d needs a character buffer of at least %zu bytes (its "
                   "fraction of a second may be cut, nothing else); the buffer has %ld",
                   what, c.col(), needed, static_cast<long>(L));
  return false;
}

// Text from the service that is not UTF-8 is refused like a page that holds it (the page
// reader already refuses those, so this only guards the rule).
SQLRETURN invalid_text(const Conversion &c) {
  LOG_ERROR("Column %d holds text that is not valid UTF-8", c.col());
  c.diag.add_error(ERR_COMM_LINK_FAILURE,
                   "Column %d of the service's answer holds text that is not valid UTF-8", c.col());
  return SQL_ERROR;
}

void trace_written(const Conversion &c, const PieceResult &piece) {
  if (c.t.length != nullptr)
    TRACE("Writing %d to application descriptor record's octet-length pointer",
          static_cast<int>(piece.length));
  TRACE("len is %d record_length is %d", static_cast<int>(piece.length),
        static_cast<int>(c.t.octet_length));
}

// The length entry and the truncation warning of a written piece.
inline SQLRETURN text_written(const Conversion &c, const PieceResult &piece) {
  if (piece.no_data) return SQL_NO_DATA;
  if (c.t.trace) trace_written(c, piece);
  c.set_length(piece.length);
  if (piece.truncated) {
    c.diag.add_error(ERR_DATA_TRUNCATED);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// The forms that need a converted copy: UTF-16 that is not plain ASCII or does not fit whole,
// and single-byte text that is not ASCII. Kept apart so that the common forms touch no
// thread-local storage.
SQLRETURN store_converted_text(const Conversion &c, bool wide, const char *s, std::size_t n,
                               unsigned char *out) {
  const SQLLEN L = c.t.octet_length;
  // Reused across calls so that converting row after row does not allocate.
  thread_local std::string scratch;
  thread_local utf16string wide_scratch;
  const void *bytes = s;
  std::size_t total = n;
  std::size_t unit = 1;
  std::size_t terminator = 1;
  if (wide && is_ascii(s, n)) {
    // Plain ASCII (most text): each byte is its own UTF-16 code unit.
    // Resized and filled in place: assigning the byte range would build a temporary string.
    wide_scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      wide_scratch[i] = static_cast<utf16char_t>(static_cast<unsigned char>(s[i]));
    if (c.t.trace)
      TRACE("Converted string is %u chars, buffer size = %u",
            static_cast<unsigned>(wide_scratch.size()), static_cast<unsigned>(L));
    bytes = wide_scratch.data();
    total = wide_scratch.size() * sizeof(utf16char_t);
    unit = terminator = sizeof(utf16char_t);
  } else if (wide) {
    scratch.assign(s, n);
    if (!try_utf8_to_utf16(scratch, wide_scratch)) return invalid_text(c);
    if (c.t.trace)
      TRACE("Converted string is %u chars, buffer size = %u",
            static_cast<unsigned>(wide_scratch.size()), static_cast<unsigned>(L));
    bytes = wide_scratch.data();
    total = wide_scratch.size() * sizeof(utf16char_t);
    unit = terminator = sizeof(utf16char_t);
  } else {
    scratch.assign(s, n);
    if (!try_utf8_to_utf16(scratch, wide_scratch)) return invalid_text(c);
    scratch = utf8_to_ansi(scratch);
    bytes = scratch.data();
    total = scratch.size();
    if (c.t.trace)
      TRACE("Storing \"%.*s\" into buffer of length %u", static_cast<int>(total),
            static_cast<const char *>(bytes), static_cast<unsigned>(L));
  }
  return text_written(c, write_piece(out, L, bytes, total, unit, terminator, c.piece_offset));
}

// text[0..size) is the value's text form (JsonText).
SQLRETURN store_text(const Conversion &c, bool wide, const char *text, std::size_t size) {
  const char *s = text;
  std::size_t n = size;
  char datetime[kDateTimeTextMax];
  const SQLLEN L = c.t.octet_length;
  const bool first_piece = c.piece_offset == nullptr || *c.piece_offset == 0;
  if (odbc_datetime_text(c.t, c.value, text, size, datetime, n)) {
    s = datetime;
    if (first_piece && c.element() != nullptr && L > 0 && !datetime_fits(c, wide, L))
      return SQL_ERROR;
  }
  // A buffer for exactly one character and its terminator gets a boolean's initial.
  if (first_piece && L == (wide ? 4 : 2)) {
    if (size == 4 && std::memcmp(text, "true", 4) == 0) {
      s = "t";
      n = 1;
    } else if (size == 5 && std::memcmp(text, "false", 5) == 0) {
      s = "f";
      n = 1;
    }
  }
  if (c.t.trace)
    TRACE("Input string is \"%.*s\", length = %d", static_cast<int>(n), s, static_cast<int>(n));

  const std::size_t element_size = L > 0 ? static_cast<std::size_t>(L) : 0;
  unsigned char *const out = c.element();
  if (wide) {
    if (first_piece && out != nullptr && (n + 1) * sizeof(utf16char_t) <= element_size &&
        is_ascii(s, n)) {
      // Plain ASCII that fits whole with its terminator: widened straight into the buffer.
      widen_ascii(s, n, out);
      if (c.piece_offset != nullptr) *c.piece_offset = kPieceDone;
      if (c.t.trace)
        TRACE("Converted string is %u chars, buffer size = %u", static_cast<unsigned>(n),
              static_cast<unsigned>(L));
      PieceResult direct;
      direct.length = static_cast<SQLLEN>(n * sizeof(utf16char_t));
      return text_written(c, direct);
    }
    return store_converted_text(c, true, s, n, out);
  }
  if (!c.options.use_utf8 && !is_ascii(s, n)) return store_converted_text(c, false, s, n, out);
  if (c.t.trace)
    TRACE("Storing \"%.*s\" into buffer of length %u", static_cast<int>(n), s,
          static_cast<unsigned>(L));
  if (c.piece_offset == nullptr && out != nullptr && n < element_size) {
    // A bound column's text that fits with its terminator (most of them): copied whole.
    std::memcpy(out, s, n);
    out[n] = '\0';
    PieceResult whole;
    whole.length = static_cast<SQLLEN>(n);
    return text_written(c, whole);
  }
  return text_written(c, write_piece(out, L, s, n, 1, 1, c.piece_offset));
}

SQLRETURN store_text(const Conversion &c, bool wide) {
  // A string is its own text, and so are a number without an exponent (JsonText keeps its
  // digits as sent) and a boolean's word; other values are written out first.
  if (c.value.isString()) return store_text(c, wide, c.value.string_data(), c.value.string_size());
  if (c.value.has_number_text() && !has_exponent(c.value.number_data(), c.value.number_size()))
    return store_text(c, wide, c.value.number_data(), c.value.number_size());
  if (c.value.type() == Json::booleanValue)
    return c.value.asBool() ? store_text(c, wide, "true", 4) : store_text(c, wide, "false", 5);
  if (c.value.type() == Json::intValue || c.value.type() == Json::uintValue) {
    // The digits JsonText writes, without building one.
    char digits[24];
    const std::to_chars_result r =
        c.value.type() == Json::intValue
            ? std::to_chars(digits, digits + sizeof digits, c.value.asInt64())
            : std::to_chars(digits, digits + sizeof digits, c.value.asUInt64());
    return store_text(c, wide, digits, static_cast<std::size_t>(r.ptr - digits));
  }
  const JsonText text(c.value);
  return store_text(c, wide, text.data(), text.size());
}

// ---- Integer targets ----

struct WholeNumber {
  // Sign and magnitude are kept apart so that the full range from INT64_MIN to UINT64_MAX fits one
  // type.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Compares magnitudes, so that signed and unsigned bounds need no mixed comparison. An unsigned
// target accepts a negative sign only with magnitude 0.
bool fits(const WholeNumber &v, const IntegerLimits &lim) {
  if (!v.negative) return v.magnitude <= lim.max;
  if (!lim.is_signed) return v.magnitude == 0;
  // The magnitude of min, computed without negating min itself, which would overflow for
  // INT64_MIN. For -128: -(-128 + 1) + 1 = 128.
  const std::uint64_t max_negative = static_cast<std::uint64_t>(-(lim.min + 1)) + 1;
  return v.magnitude <= max_negative;
}

WholeNumber from_signed(std::int64_t i) {
  WholeNumber v;
  v.negative = i < 0;
  // Subtracting in unsigned arithmetic is defined for INT64_MIN too and gives 2^63, where a plain
  // negation would overflow.
  v.magnitude =
      v.negative ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  return v;
}

SQLRETURN store_integer(const Conversion &c, const ConversionTarget &target) {
  const IntegerLimits &lim = *target.limits;
  WholeNumber v;
  bool kind_ok = true;
  bool in_range = true;
  bool fraction = false;
  switch (c.value.type()) {
    case Json::intValue:
      v = from_signed(c.value.asInt64());
      break;
    case Json::uintValue:
      v.magnitude = c.value.asUInt64();
      break;
    case Json::booleanValue:
      v.magnitude = c.value.asBool() ? 1 : 0;
      break;
    case Json::realValue: {
      if (c.value.has_number_text()) {
        // Exactly, from the digits the service sent (a double would round a LONG beyond 64
        // bits onto its limit).
        WholePart w;
        in_range = whole_part_of_number_text(c.value.number_data(), c.value.number_size(), w);
        v.negative = w.negative;
        v.magnitude = w.magnitude;
        fraction = w.fraction;
        break;
      }
      const double d = c.value.asDouble();
      const double t = std::trunc(d);
      // [-2^63, 2^64) is what a whole number of either signedness can hold.
      if (!std::isfinite(d) || t < -9223372036854775808.0 || t >= 18446744073709551616.0) {
        in_range = false;
        break;
      }
      fraction = t != d;
      v.negative = t < 0;
      v.magnitude = static_cast<std::uint64_t>(v.negative ? -t : t);
      break;
    }
    default:
      kind_ok = false;
      break;
  }
  if (!kind_ok) {
    LOG("Couldn't convert column %d to %s", c.col(), lim.name);
    c.diag.add_error(ERR_RESTRICTED_DATA_TYPE);
    return SQL_ERROR;
  }
  if (!in_range || !fits(v, lim)) {
    LOG("Couldn't convert column %d to %s without truncation", c.col(), lim.name);
    c.diag.add_error(ERR_NUMERIC_OUT_OF_RANGE);
    return SQL_ERROR;
  }

  unsigned char *element = c.element();
  if (lim.is_signed) {
    const std::int64_t s = v.negative ? -static_cast<std::int64_t>(v.magnitude - 1) - 1
                                      : static_cast<std::int64_t>(v.magnitude);
    put_integer(element, target.element_size, s);
  } else {
    put_integer(element, target.element_size, v.magnitude);
  }
  if (fraction) {
    c.diag.add_error(ERR_FRACTIONAL_TRUNCATION);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// ---- Floating-point targets ----

enum ParseOutcome { PARSE_OK, PARSE_PARTIAL, PARSE_NONE, PARSE_RANGE };

// The longest leading decimal floating-point number of the text, locale-independent (an
// application's LC_NUMERIC must not change how the service's numbers read).
ParseOutcome parse_leading_double(const char *s, std::size_t n, double &out) {
  const char *p = s;
  const char *end = s + n;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
  const std::from_chars_result r = std::from_chars(p, end, out, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return PARSE_NONE;
  if (r.ec == std::errc::result_out_of_range) {
    // Only overflow is out of range; a value too small for a double reads as zero.
    out = number_text_to_double(p, static_cast<std::size_t>(r.ptr - p));
    if (std::isinf(out)) return PARSE_RANGE;
  }
  return r.ptr == end ? PARSE_OK : PARSE_PARTIAL;
}

SQLRETURN store_floating(const Conversion &c, const ConversionTarget &target) {
  const bool is_double = target.family == TF_DOUBLE;
  const char *type_word = is_double ? "double" : "float";
  double d = 0;
  bool inexact = false;
  bool failed = false;
  bool from_text = false;
  bool out_of_range = false;
  if (c.t.decimal_column) {
    from_text = true;
    const JsonText text(c.value);
    switch (parse_leading_double(text.data(), text.size(), d)) {
      case PARSE_OK:
        break;
      case PARSE_PARTIAL:
        inexact = true;
        break;
      case PARSE_RANGE:
        out_of_range = true;
        break;
      case PARSE_NONE:
        LOG("Couldn't convert string \"%s\" to %s!", text.data(), type_word);
        failed = true;
        break;
    }
  } else {
    switch (c.value.type()) {
      case Json::intValue:
        d = static_cast<double>(c.value.asInt64());
        break;
      case Json::uintValue:
        d = static_cast<double>(c.value.asUInt64());
        break;
      case Json::realValue:
        d = c.value.asDouble();
        // JSON has no infinity: one here is a number beyond the range of a double.
        out_of_range = !std::isfinite(d);
        break;
      case Json::booleanValue:
        d = c.value.asBool() ? 1.0 : 0.0;
        break;
      default:
        failed = true;
        break;
    }
  }
  if (failed) {
    LOG("Couldn't convert column %d to %s", c.col(), type_word);
    c.diag.add_error(ERR_RESTRICTED_DATA_TYPE);
    return SQL_ERROR;
  }
  // Narrowing a double beyond the single-precision range would store infinity.
  if (!is_double && std::isfinite(d) && std::fabs(d) > FLT_MAX) out_of_range = true;
  if (out_of_range) {
    LOG("Couldn't convert column %d to %s without overflow", c.col(), type_word);
    c.diag.add_error(ERR_NUMERIC_OUT_OF_RANGE);
    return SQL_ERROR;
  }
  unsigned char *element = c.element();
  if (is_double) {
    if (c.t.log)
      LOG("Converting to double.  Source type is %u",
          static_cast<unsigned>(zsql_type_to_odbc_type(c.t.column_type)));
    put(element, static_cast<SQLDOUBLE>(d));
  } else {
    const auto f = static_cast<SQLREAL>(d);
    if (!from_text && static_cast<double>(f) != d) inexact = true;
    put(element, f);
  }
  if (inexact) {
    c.diag.add_error(ERR_FRACTIONAL_TRUNCATION);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// ---- Date and time targets ----

// As a "%s" argument prints it (up to a NUL byte).
std::string text_for_trace(const Cell &value) {
  const JsonText text(value);
  return text.data();
}

// Shared ending of the three date and time targets; what names the target in the log line.
SQLRETURN datetime_failure(const Conversion &c, const char *what) {
  LOG("Couldn't convert column %d to %s", c.col(), what);
  c.diag.add_error(ERR_INVALID_DATETIME_FORMAT);
  return SQL_ERROR;
}

// The whole text must be a date, a time or both (datetime_text.h). What the target cannot hold
// (a time of day for a date, a fraction for a time, digits beyond nanoseconds) is dropped with
// 01S07; a time alone into a timestamp keeps the cleared structure's date (1900-01-00).
SQLRETURN store_datetime(const Conversion &c, const ConversionTarget &target) {
  const bool tracing = c.t.trace;
  // The text form only for the trace lines: a date/time is read from a string alone.
  std::string traced;
  if (tracing) traced = text_for_trace(c.value);
  const char *s = traced.c_str();
  const char *what = target.family == TF_DATE   ? "date"
                     : target.family == TF_TIME ? "time"
                                                : "timestamp";
  if (tracing) TRACE("Converting string \"%s\" to %s value.", s, what);
  DateTimeFields f;
  const bool read =
      c.value.isString() && parse_datetime_text(c.value.string_data(), c.value.string_size(), f);
  if (!read || (target.family == TF_DATE && !f.has_date) ||
      (target.family == TF_TIME && !f.has_time))
    return datetime_failure(c, what);
  bool cut = f.fraction_cut;
  unsigned char *element = c.element();
  if (target.family == TF_DATE) {
    DATE_STRUCT date;
    date.year = static_cast<SQLSMALLINT>(f.year);
    date.month = static_cast<SQLUSMALLINT>(f.month);
    date.day = static_cast<SQLUSMALLINT>(f.day);
    if (tracing)
      TRACE("Converted string \"%s\" to year %d, month %d, day %d.", s, date.year, date.month,
            date.day);
    put_fields(element, date);
    cut = f.hour != 0 || f.minute != 0 || f.second != 0 || f.fraction != 0 || f.fraction_cut;
  } else if (target.family == TF_TIME) {
    TIME_STRUCT time;
    time.hour = static_cast<SQLUSMALLINT>(f.hour);
    time.minute = static_cast<SQLUSMALLINT>(f.minute);
    time.second = static_cast<SQLUSMALLINT>(f.second);
    if (tracing)
      TRACE("Converted string \"%s\" to hour %d, minute %d, second %d.", s, time.hour, time.minute,
            time.second);
    put_fields(element, time);
    cut = f.fraction != 0 || f.fraction_cut;
  } else {
    TIMESTAMP_STRUCT ts;
    ts.year = static_cast<SQLSMALLINT>(f.has_date ? f.year : 1900);
    ts.month = static_cast<SQLUSMALLINT>(f.has_date ? f.month : 1);
    ts.day = static_cast<SQLUSMALLINT>(f.has_date ? f.day : 0);
    ts.hour = static_cast<SQLUSMALLINT>(f.hour);
    ts.minute = static_cast<SQLUSMALLINT>(f.minute);
    ts.second = static_cast<SQLUSMALLINT>(f.second);
    ts.fraction = f.fraction;
    if (tracing)
      TRACE(
          "Converted string \"%s\" to year %d, month %d, day %d, hour %d, minute %d, second %d, "
          "fraction %u.",
          s, ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
          static_cast<unsigned>(ts.fraction));
    put_fields(element, ts);
  }
  if (cut) {
    c.diag.add_error(ERR_FRACTIONAL_TRUNCATION);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// ---- Numeric target ----

SQLRETURN store_numeric(const Conversion &c, const ConversionTarget &target) {
  if (c.value.isArray() || c.value.isObject()) {
    LOG("Couldn't convert column %d to string (preparation for numeric)", c.col());
    c.diag.add_error(ERR_RESTRICTED_DATA_TYPE);
    return SQL_ERROR;
  }
  const JsonText text(c.value);
  const char *p = text.data();
  const char *end = p + text.size();
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (p < end && blank(*p)) ++p;
  while (end > p && blank(end[-1])) --end;
  if (p == end) {
    LOG("Couldn't convert column %d to numeric", c.col());
    c.diag.add_error(ERR_RESTRICTED_DATA_TYPE);
    return SQL_ERROR;
  }
  SQL_NUMERIC_STRUCT numeric;
  const auto n = static_cast<std::size_t>(end - p);
  switch (text_to_scaled_numeric(p, n, c.t.numeric_precision, c.t.numeric_scale, &numeric)) {
    case NumericFit::kExact:
      break;
    case NumericFit::kFractionCut:
      put(c.element(), numeric);
      c.diag.add_error(ERR_FRACTIONAL_TRUNCATION);
      return SQL_SUCCESS_WITH_INFO;
    case NumericFit::kOutOfRange:
      LOG("Value %.*s of column %d does not fit a numeric of precision %d and scale %d",
          static_cast<int>(n), p, c.col(), static_cast<int>(c.t.numeric_precision),
          static_cast<int>(c.t.numeric_scale));
      c.diag.add_error(ERR_NUMERIC_OUT_OF_RANGE);
      return SQL_ERROR;
    case NumericFit::kInvalid:
      LOG("Couldn't convert value %.*s to numeric", static_cast<int>(n), p);
      c.diag.add_error(ERR_RESTRICTED_DATA_TYPE);
      return SQL_ERROR;
  }
  put(c.element(), numeric);
  return SQL_SUCCESS;
}

// "true" or "false" in any case, as a boolean cell.
bool text_names_boolean(const Cell &value, Cell &out) {
  if (!value.isString()) return false;
  const char *s = value.string_data();
  const std::size_t n = value.string_size();
  if (n == 4 && strncasecmp(s, "true", 4) == 0) {
    out = Cell::boolean(true);
    return true;
  }
  if (n == 5 && strncasecmp(s, "false", 5) == 0) {
    out = Cell::boolean(false);
    return true;
  }
  return false;
}

// What every routine does first: nothing for a value already delivered, the indicator for a
// NULL. True when that settled the call (its result in rc).
bool settled_before_conversion(const Conversion &c, SQLRETURN &rc) {
  if (c.piece_offset != nullptr && *c.piece_offset == kPieceDone) {
    rc = SQL_NO_DATA;
    return true;
  }
  if (!c.value.isNull()) return false;
  if (c.t.indicator == nullptr) {
    LOG("Column value is NULL but we don't have an indicator");
    c.diag.add_error(ERR_INDICATOR_REQUIRED);
    rc = SQL_ERROR;
    return true;
  }
  c.set_entry(c.t.indicator, SQL_NULL_DATA);
  if (c.t.trace)
    TRACE("Storing SQL_NULL_DATA for NULL value in column %u", static_cast<unsigned>(c.t.column));
  if (c.piece_offset != nullptr) *c.piece_offset = kPieceDone;
  rc = SQL_SUCCESS;
  return true;
}

void clear_separate_indicator(const Conversion &c) {
  clear_separate_indicator(c.t, c.row);
}

SQLRETURN store_unsupported(const ColumnTarget &t, ODBCErrorContext &diag,
                            const ColumnConversionOptions &options, const Cell &value, SQLULEN row,
                            SQLLEN *piece_offset) {
  const Conversion c{diag, options, t, value, row, piece_offset};
  SQLRETURN rc;
  if (settled_before_conversion(c, rc)) return rc;
  // The record names the C type, so that the application's author sees which binding to change.
  LOG_WARN("Unsupported TargetType %s (%d) for column %u", sqlctype_to_str(t.c_type),
           static_cast<int>(t.c_type), static_cast<unsigned>(t.column));
  diag.add_error(ERR_NOT_IMPLEMENTED, "Unsupported TargetType %s (%d) for column %u",
                 sqlctype_to_str(t.c_type), static_cast<int>(t.c_type),
                 static_cast<unsigned>(t.column));
  return SQL_ERROR;
}

template <bool kWide>
SQLRETURN store_character(const ColumnTarget &t, ODBCErrorContext &diag,
                          const ColumnConversionOptions &options, const Cell &value, SQLULEN row,
                          SQLLEN *piece_offset) {
  const Conversion c{diag, options, t, value, row, piece_offset};
  SQLRETURN rc;
  if (settled_before_conversion(c, rc)) return rc;
  clear_separate_indicator(c);
  return store_text(c, kWide);
}

// ---- The common values of each family ----
//
// Each writes the element of a value that its family's routine would store with SQL_SUCCESS
// and no diagnostic, the same bytes, and returns the length the routine reports; for any other
// value (one that needs a diagnostic, a log line, a piece, a converted copy) it writes nothing
// and returns kDeclined, leaving the value to the routine. No NULL reaches them.
constexpr SQLLEN kDeclined = -1;

// An integer or a boolean within the target's range (nearly every value of an integer column).
[[gnu::always_inline]] inline SQLLEN quick_integer(const ColumnTarget &t,
                                                   const ColumnConversionOptions &,
                                                   const Cell &value, unsigned char *element) {
  if (value.type() != Json::intValue && value.type() != Json::booleanValue) return kDeclined;
  const IntegerLimits &lim = *t.family->limits;
  const std::int64_t v = value.asInt64();
  if (v < lim.min || (v >= 0 && static_cast<std::uint64_t>(v) > lim.max)) return kDeclined;
  put_integer(element, t.family->element_size, v);
  return static_cast<SQLLEN>(t.family->element_size);
}

// A finite number of a column that is not NUMERIC/DECIMAL (those are read from their text),
// into a double, or into a float that holds it exactly.
[[gnu::always_inline]] inline SQLLEN quick_floating(const ColumnTarget &t,
                                                    const ColumnConversionOptions &,
                                                    const Cell &value, unsigned char *element) {
  if (t.decimal_column) return kDeclined;
  double d;
  switch (value.type()) {
    case Json::intValue:
      d = static_cast<double>(value.asInt64());
      break;
    case Json::uintValue:
      d = static_cast<double>(value.asUInt64());
      break;
    case Json::realValue:
      d = value.asDouble();
      if (!std::isfinite(d)) return kDeclined;
      break;
    case Json::booleanValue:
      d = value.asBool() ? 1.0 : 0.0;
      break;
    default:
      return kDeclined;
  }
  if (t.family->family == TF_DOUBLE) {
    put(element, static_cast<SQLDOUBLE>(d));
  } else {
    if (std::fabs(d) > FLT_MAX) return kDeclined;
    const auto f = static_cast<SQLREAL>(d);
    if (static_cast<double>(f) != d) return kDeclined;
    put(element, f);
  }
  return static_cast<SQLLEN>(t.family->element_size);
}

// A date/time text that the target holds whole (nothing cut). The full-width shapes the
// service writes are read inline, others by the general reader.
[[gnu::always_inline]] inline SQLLEN quick_datetime(const ColumnTarget &t,
                                                    const ColumnConversionOptions &,
                                                    const Cell &value, unsigned char *element) {
  // A BOOLEAN column's text reads as a boolean first (and then fails): the routine's.
  if (!value.isString() || t.column_type == ZSQL_BOOLEAN) return kDeclined;
  DateTimeFields f;
  const char *s = value.string_data();
  const std::size_t n = value.string_size();
  if (!read_full_width_datetime(s, n, f) && (!parse_datetime_text(s, n, f) || f.fraction_cut))
    return kDeclined;
  switch (t.family->family) {
    case TF_DATE: {
      if (!f.has_date || f.hour != 0 || f.minute != 0 || f.second != 0 || f.fraction != 0)
        return kDeclined;
      DATE_STRUCT date;
      date.year = static_cast<SQLSMALLINT>(f.year);
      date.month = static_cast<SQLUSMALLINT>(f.month);
      date.day = static_cast<SQLUSMALLINT>(f.day);
      put_fields(element, date);
      break;
    }
    case TF_TIME: {
      if (!f.has_time || f.fraction != 0) return kDeclined;
      TIME_STRUCT time;
      time.hour = static_cast<SQLUSMALLINT>(f.hour);
      time.minute = static_cast<SQLUSMALLINT>(f.minute);
      time.second = static_cast<SQLUSMALLINT>(f.second);
      put_fields(element, time);
      break;
    }
    default: {
      TIMESTAMP_STRUCT ts;
      ts.year = static_cast<SQLSMALLINT>(f.has_date ? f.year : 1900);
      ts.month = static_cast<SQLUSMALLINT>(f.has_date ? f.month : 1);
      ts.day = static_cast<SQLUSMALLINT>(f.has_date ? f.day : 0);
      ts.hour = static_cast<SQLUSMALLINT>(f.hour);
      ts.minute = static_cast<SQLUSMALLINT>(f.minute);
      ts.second = static_cast<SQLUSMALLINT>(f.second);
      ts.fraction = f.fraction;
      put_fields(element, ts);
      break;
    }
  }
  return static_cast<SQLLEN>(t.family->element_size);
}

// Text that fits whole with its terminator and needs no converted copy: a string, a number
// as sent, an integer's digits, a boolean's word, a date/time column's ODBC form.
template <bool kWide>
[[gnu::always_inline]] inline SQLLEN quick_text(const ColumnTarget &t,
                                                const ColumnConversionOptions &options,
                                                const Cell &value, unsigned char *out) {
  const SQLLEN L = t.octet_length;
  // A buffer for one character and its terminator may get a boolean's initial: the routine's.
  if (out == nullptr || L <= (kWide ? 4 : 2)) return kDeclined;
  const auto room = static_cast<std::size_t>(L);
  const char *s;
  std::size_t n;
  char digits[24];
  switch (value.type()) {
    case Json::stringValue:
      s = value.string_data();
      n = value.string_size();
      break;
    case Json::realValue:
      if (!value.has_number_text() || has_exponent(value.number_data(), value.number_size()))
        return kDeclined;
      s = value.number_data();
      n = value.number_size();
      break;
    case Json::booleanValue:
      s = value.asBool() ? "true" : "false";
      n = value.asBool() ? 4 : 5;
      break;
    case Json::intValue:
    case Json::uintValue: {
      const std::to_chars_result r =
          value.type() == Json::intValue
              ? std::to_chars(digits, digits + sizeof digits, value.asInt64())
              : std::to_chars(digits, digits + sizeof digits, value.asUInt64());
      s = digits;
      n = static_cast<std::size_t>(r.ptr - digits);
      break;
    }
    default:
      return kDeclined;
  }
  char datetime[kDateTimeTextMax];
  if (t.text_datetime >= 0 && odbc_datetime_text(t, value, s, n, datetime, n)) {
    if (room < datetime_room(t, kWide)) return kDeclined;
    s = datetime;
  }
  if (kWide) {
    if ((n + 1) * sizeof(utf16char_t) > room || !is_ascii(s, n)) return kDeclined;
    widen_ascii(s, n, out);
    return static_cast<SQLLEN>(n * sizeof(utf16char_t));
  }
  if (n >= room || (!options.use_utf8 && !is_ascii(s, n))) return kDeclined;
  copy_text(out, s, n);
  out[n] = '\0';
  return static_cast<SQLLEN>(n);
}

// A column's common values over a block of rows: one call per column, the family's common
// case inlined into the walk, and what every value of it has in common (the indicator, the
// length entry) decided once.
template <SQLLEN (*kQuick)(const ColumnTarget &, const ColumnConversionOptions &, const Cell &,
                           unsigned char *)>
void store_common(const ColumnTarget &target, const ColumnConversionOptions &options_in,
                  const RowView *rows, std::size_t count, SQLULEN first_row,
                  unsigned char *pending) {
  // Copies: the stores into the application's buffers may alias anything the compiler cannot
  // see the whole of, which would have every field read again for every value.
  const ColumnTarget t = target;
  const ColumnConversionOptions options = options_in;
  if (t.log || t.trace) {
    // Every value's log lines are the routine's, in their order.
    std::fill(pending, pending + count, 1);
    return;
  }
  const std::size_t index = t.column - 1u;
  const bool separate_indicator = t.indicator != nullptr && t.indicator != t.length;
  for (std::size_t i = 0; i < count; ++i) {
    if (pending[i] != 0) continue;
    const Cell &value = rows[i][index];
    const SQLULEN row = first_row + i;
    if (value.isNull()) {
      if (t.indicator == nullptr)
        pending[i] = 1;  // 22002
      else
        put_entry(t, t.indicator, row, SQL_NULL_DATA);
      continue;
    }
    const SQLLEN length = kQuick(t, options, value, element_of(t, row));
    if (length == kDeclined) {
      pending[i] = 1;
      continue;
    }
    if (separate_indicator) put_entry(t, t.indicator, row, 0);
    put_entry(t, t.length, row, length);
  }
}

// A family without a common case (NUMERIC, an unsupported type): every row to the routine.
void store_none(const ColumnTarget &, const ColumnConversionOptions &, const RowView *,
                std::size_t count, SQLULEN, unsigned char *pending) {
  std::fill(pending, pending + count, 1);
}

// The fixed-size targets: delivered whole on the first piece, their length the element size.
template <SQLRETURN (*kFamily)(const Conversion &, const ConversionTarget &)>
SQLRETURN store_fixed(const ColumnTarget &t, ODBCErrorContext &diag,
                      const ColumnConversionOptions &options, const Cell &value, SQLULEN row,
                      SQLLEN *piece_offset) {
  if constexpr (kFamily == store_integer) {
    // A bound integer within the target's range (nearly every value) has nothing else to
    // decide; anything else takes the general way below.
    if (piece_offset == nullptr) {
      const SQLLEN length = quick_integer(t, options, value, element_of(t, row));
      if (length != kDeclined) {
        clear_separate_indicator(t, row);
        put_entry(t, t.length, row, length);
        return SQL_SUCCESS;
      }
    }
  }
  {
    const Conversion c{diag, options, t, value, row, piece_offset};
    SQLRETURN rc;
    if (settled_before_conversion(c, rc)) return rc;
    clear_separate_indicator(c);
  }
  // A BOOLEAN that the service writes as text ("true", "false") reads as that boolean.
  Cell boolean_value;
  const bool boolean_text =
      t.column_type == ZSQL_BOOLEAN && text_names_boolean(value, boolean_value);
  const Conversion c{diag, options, t, boolean_text ? boolean_value : value, row, piece_offset};
  if (piece_offset != nullptr && *piece_offset != 0) return SQL_NO_DATA;
  c.set_length(static_cast<SQLLEN>(t.family->element_size));
  const SQLRETURN rc = kFamily(c, *t.family);
  if (piece_offset != nullptr && SQL_SUCCEEDED(rc)) *piece_offset = kPieceDone;
  return rc;
}

// A family's routine for one value and for a block of rows.
struct FamilyRoutines {
  ColumnTarget::Routine store;
  ColumnTarget::BlockRoutine store_block;
};

FamilyRoutines routines_of(TargetFamily family) {
  switch (family) {
    case TF_CHAR:
      return {store_character<false>, store_common<quick_text<false>>};
    case TF_WCHAR:
      return {store_character<true>, store_common<quick_text<true>>};
    case TF_INTEGER:
      return {store_fixed<store_integer>, store_common<quick_integer>};
    case TF_FLOAT:
    case TF_DOUBLE:
      return {store_fixed<store_floating>, store_common<quick_floating>};
    case TF_DATE:
    case TF_TIME:
    case TF_TIMESTAMP:
      return {store_fixed<store_datetime>, store_common<quick_datetime>};
    case TF_NUMERIC:
      return {store_fixed<store_numeric>, store_none};
    case TF_NOT_IMPLEMENTED:
      break;
  }
  return {store_unsupported, store_none};
}

}  // namespace

SQLSMALLINT default_c_type_for(ZSQLType column_type) {
  // The lookup goes through the ODBC type, so service types that map to the same ODBC type share a
  // default.
  const SQLSMALLINT sql_type = zsql_type_to_odbc_type(column_type);
  for (const DefaultCType &row : kDefaultCTypes) {
    if (row.sql_type == sql_type) return row.c_type;
  }
  return sql_type;  // no C type of its own: reported as unsupported
}

int schema_column_count(const Json::Value &schema) {
  // A schema that is not an object, or has no "columns" array, counts as zero columns, which makes
  // each column number invalid for the caller.
  if (!schema.isObject()) return 0;
  const Json::Value &columns = schema["columns"];  // const access: adds no member
  return columns.isArray() ? static_cast<int>(columns.size()) : 0;
}

ColumnTarget plan_column_target(const DescriptorRecord &app_rec, SQLUSMALLINT column,
                                ZSQLType column_type, SQLLEN bind_offset, SQLULEN row_size) {
  ColumnTarget t;
  t.column = column;
  t.column_type = column_type;
  const Logger &logger = Logger::singleton();
  t.log = logger.would_log(LL_INFO);
  t.trace = logger.would_log(LL_TRACE);
  t.c_type = app_rec.concise_type;
  if (t.c_type == SQL_C_DEFAULT) {
    t.c_type = default_c_type_for(column_type);
    LOG("TargetType of SQL_C_DEFAULT was specified on column %u; mapping ZSQL type %d to ODBC "
        "type %d",
        static_cast<unsigned>(column), static_cast<int>(column_type),
        static_cast<int>(zsql_type_to_odbc_type(column_type)));
  }
  const ConversionTarget *target = find_target(t.c_type);
  if (target != nullptr && target->family != TF_NOT_IMPLEMENTED) t.family = target;
  const FamilyRoutines routines =
      routines_of(t.family != nullptr ? t.family->family : TF_NOT_IMPLEMENTED);
  t.store = routines.store;
  t.store_block = routines.store_block;

  const SQLSMALLINT sql_type = zsql_type_to_odbc_type(column_type);
  t.decimal_column = sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL;
  switch (column_type) {
    case ZSQL_DATE:
      t.text_datetime = static_cast<signed char>(DateTimeKind::kDate);
      break;
    case ZSQL_TIME:
      t.text_datetime = static_cast<signed char>(DateTimeKind::kTime);
      break;
    case ZSQL_DATE_TIME:
      t.text_datetime = static_cast<signed char>(DateTimeKind::kTimestamp);
      break;
    default:
      break;
  }

  // The bind offset moves every address of the record; a row-wise binding steps all three
  // arrays by the row structure's size.
  auto moved = [bind_offset](auto *p) {
    using P = decltype(p);
    return p == nullptr ? p
                        : reinterpret_cast<P>(reinterpret_cast<unsigned char *>(p) + bind_offset);
  };
  t.numeric_precision = app_rec.precision;
  t.numeric_scale = app_rec.scale;
  t.data = moved(static_cast<unsigned char *>(app_rec.data_ptr));
  t.indicator = moved(app_rec.indicator_ptr);
  t.length = moved(app_rec.octet_length_ptr);
  t.octet_length = app_rec.octet_length;
  if (row_size > 0) {
    t.data_stride = t.entry_stride = static_cast<std::size_t>(row_size);
  } else {
    const std::size_t fixed = t.family != nullptr ? t.family->element_size : 0;
    t.data_stride = fixed > 0                  ? fixed
                    : app_rec.octet_length > 0 ? static_cast<std::size_t>(app_rec.octet_length)
                                               : 0;
  }
  return t;
}

SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             const DescriptorRecord &app_rec, const Cell &value, SQLULEN row,
                             SQLUSMALLINT column, ZSQLType column_type, SQLLEN *piece_offset) {
  return store_column_value(diag, options, plan_column_target(app_rec, column, column_type), value,
                            row, piece_offset);
}

SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             const Json::Value &schema, const RowView &current_row,
                             SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN *len_or_ind, SQLULEN row,
                             SQLLEN *piece_offset) {
  return store_column_value(diag, options, schema_column_count(schema),
                            schema_column_zsql_type(schema, column), current_row, column,
                            target_type, target, buffer_length, len_or_ind, row, piece_offset,
                            nullptr);
}

void describe_get_data_target(DescriptorRecord &rec, SQLUSMALLINT column, SQLSMALLINT target_type,
                              SQLPOINTER target, SQLLEN buffer_length, SQLLEN *len_or_ind,
                              NumericShape numeric) {
  rec.record_number = static_cast<SQLSMALLINT>(column);
  rec.set_value_type(target_type);
  rec.data_ptr = target;
  rec.octet_length = buffer_length;
  rec.indicator_ptr = len_or_ind;
  rec.octet_length_ptr = len_or_ind;
  rec.precision = numeric.precision;
  rec.scale = numeric.scale;
}

SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             int num_columns, ZSQLType column_type, const RowView &current_row,
                             SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN *len_or_ind, SQLULEN row,
                             SQLLEN *piece_offset, DescriptorRecord *scratch,
                             NumericShape numeric) {
  if (column < 1 || static_cast<int>(column) > num_columns) {
    LOG("ColumnNumber wasn't in the range [1, %d] (got %d)", num_columns, static_cast<int>(column));
    diag.add_error(ERR_INVALID_DESC_INDEX);
    return SQL_ERROR;
  }
  if (Logger::singleton().would_log(LL_TRACE))
    TRACE("Attempting to write value for row %u, column %u, target type %s (%d)",
          static_cast<unsigned>(row), static_cast<unsigned>(column), sqlctype_to_str(target_type),
          static_cast<int>(target_type));
  std::optional<DescriptorRecord> local;
  DescriptorRecord &rec =
      scratch != nullptr ? *scratch : local.emplace(static_cast<SQLSMALLINT>(column));
  describe_get_data_target(rec, column, target_type, target, buffer_length, len_or_ind, numeric);
  return store_column_value(diag, options, rec, current_row[column - 1u], row, column, column_type,
                            piece_offset);
}

}  // namespace zodbc
