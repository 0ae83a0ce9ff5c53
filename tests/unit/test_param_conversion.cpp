/*
 * Checks how one bound ODBC parameter becomes the JSON value that is sent. A descriptor record is
 * given a C type, a buffer and a length pointer, then read_descrec_value turns one row of it into
 * a Json::Value or refuses it with a diagnostic. Most tests go through a small fixture that keeps
 * the record, the diagnostics and the output together, and compare output, return code and
 * SQLSTATE. The record holds pointers to the caller's variables, so buffers and lengths have to
 * outlive the read.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/param_conversion.h"
#include "descriptor/descriptor_record.h"
#include "diag/errors.h"

using namespace zodbc;

namespace {

// One parameter bound as SQLBindParameter binds it: a value buffer and one length-and-indicator
// array (or none).
struct Param {
  DescriptorRecord rec{1};
  ODBCErrorContext diag;
  // Starts as a marker string, so a test can tell a refused read that left the output alone from
  // one that wrote a null or an empty value.
  Json::Value out{"untouched"};

  // One array serves as both length and indicator, so SQL_NULL_DATA and a byte count arrive
  // through the same element. Nothing is copied from data or len_or_ind here.
  Param(SQLSMALLINT value_type, void *data, SQLLEN buffer_length, SQLLEN *len_or_ind) {
    rec.set_value_type(value_type);
    rec.data_ptr = data;
    rec.octet_length = buffer_length;
    rec.indicator_ptr = rec.octet_length_ptr = len_or_ind;
  }
  SQLRETURN read(SQLULEN row = 0) { return read_descrec_value(diag, rec, nullptr, out, row, 1); }
  // SQLSTATE of the first diagnostic, or an empty string when the read recorded none.
  std::string state() const { return diag.count_errors() ? diag.get_error_sqlstate(0) : ""; }
};

// Reads a single value with no length pointer. The record points at the by-value parameter, which
// lives until the return, and p.out is returned by copy. A refused value would come back as the
// marker string, so pass rc where the outcome itself matters.
template <typename T>
Json::Value read_one(SQLSMALLINT type, T value, SQLRETURN *rc = nullptr) {
  Param p(type, &value, 0, nullptr);
  const SQLRETURN r = p.read();
  if (rc != nullptr) *rc = r;
  return p.out;
}

// Timestamp fractions are in nanoseconds and are cut, not rounded, to three digits: 123456789
// gives .123, and a zero fraction still gives .000.
TEST(ParamConversion, FixedSizeValues) {
  struct Case {
    Json::Value got;
    Json::Value expected;
  } cases[] = {
      {read_one<SQLSMALLINT>(SQL_C_SHORT, -12), Json::Value(-12)},
      {read_one<SQLSMALLINT>(SQL_C_SSHORT, -32768), Json::Value(-32768)},
      {read_one<SQLUSMALLINT>(SQL_C_USHORT, 65535), Json::Value(65535)},
      {read_one<SQLINTEGER>(SQL_C_LONG, -2147483647 - 1), Json::Value(-2147483647 - 1)},
      {read_one<SQLUINTEGER>(SQL_C_ULONG, 4294967295u), Json::Value(4294967295u)},
      {read_one<signed char>(SQL_C_TINYINT, -128), Json::Value(-128)},
      {read_one<unsigned char>(SQL_C_UTINYINT, 255), Json::Value(255)},
      {read_one<unsigned char>(SQL_C_BIT, 1), Json::Value(1)},  // a number, not a boolean
      {read_one<SQLBIGINT>(SQL_C_SBIGINT, INT64_MIN), Json::Value(Json::Int64(INT64_MIN))},
      {read_one<SQLUBIGINT>(SQL_C_UBIGINT, UINT64_MAX), Json::Value(Json::UInt64(UINT64_MAX))},
      {read_one<SQLREAL>(SQL_C_FLOAT, 0.5f), Json::Value(0.5)},
      {read_one<SQLDOUBLE>(SQL_C_DOUBLE, -1.25e300), Json::Value(-1.25e300)},
      {read_one(SQL_C_TYPE_DATE, DATE_STRUCT{2021, 3, 4}), Json::Value("2021-03-04")},
      {read_one(SQL_C_TYPE_TIME, TIME_STRUCT{5, 6, 7}), Json::Value("05:06:07")},
      {read_one(SQL_C_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{2021, 3, 4, 5, 6, 7, 250000000}),
       Json::Value("2021-03-04T05:06:07.250")},
      {read_one(SQL_C_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{2021, 3, 4, 5, 6, 7, 123456789}),
       Json::Value("2021-03-04T05:06:07.123")},
      {read_one(SQL_C_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{1999, 12, 31, 23, 59, 59, 0}),
       Json::Value("1999-12-31T23:59:59.000")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.expected.toStyledString();
    // The JSON type counts as well as the number: 65535 from SQL_C_USHORT has to be a signed
    // integer value, as Json::Value(65535) is, while 4294967295u has to be an unsigned one.
    EXPECT_EQ(c.got.type(), c.expected.type()) << c.expected.toStyledString();
  }
}

// The magnitude is stored low byte first and the sign is 1 for positive, 0 for negative. Bytes
// 0x39, 0x30 are 0x3039 = 12345, which scale 2 turns into 123.45. A negative scale appends zeros:
// 12 with scale -2 is 1200.
TEST(ParamConversion, NumericSignAndScale) {
  struct Case {
    std::vector<unsigned char> val;
    int scale;
    int sign;
    const char *text;
  } cases[] = {
      {{0x39, 0x30}, 2, 0, "-123.45"},
      {{0x39, 0x30}, 2, 1, "123.45"},
      {{12}, -2, 1, "1200"},
      {{1}, 3, 1, "0.001"},
      {{0}, 0, 1, "0"},
  };
  for (const Case &c : cases) {
    SQL_NUMERIC_STRUCT n;
    // Only one or two bytes of val are copied in below. The rest are high-order digits, so they
    // must be zero or the number would be different.
    std::memset(&n, 0, sizeof(n));
    n.precision = 10;
    n.scale = static_cast<SQLSCHAR>(c.scale);
    n.sign = static_cast<SQLCHAR>(c.sign);
    std::memcpy(n.val, c.val.data(), c.val.size());
    SQLRETURN rc;
    EXPECT_EQ(read_one(SQL_C_NUMERIC, n, &rc), Json::Value(c.text));
    EXPECT_EQ(rc, SQL_SUCCESS);
  }
}

TEST(ParamConversion, CharacterValuesAndTheirLengths) {
  char text[] = "hello\xff";  // ends in a byte that is not UTF-8
  struct Case {
    SQLLEN length;
    const char *expected;
  } cases[] = {
      {SQL_NTS, "hello\xc3\xbf"},  // repaired (as Latin-1) before sending
      {3, "hel"},
      {0, ""},
      {5, "hello"},
  };
  for (const Case &c : cases) {
    // A mutable local, because the record keeps its address and the case array is const.
    SQLLEN len = c.length;
    Param p(SQL_C_CHAR, text, sizeof(text), &len);
    EXPECT_EQ(p.read(), SQL_SUCCESS) << c.length;
    EXPECT_EQ(p.out, Json::Value(c.expected)) << c.length;
  }
  // No length pointer at all: zero-terminated.
  Param p(SQL_C_CHAR, text, 0, nullptr);
  // The buffer length is 0 here and the whole string is still read, so for a zero-terminated value
  // it sets no limit.
  EXPECT_EQ(p.read(), SQL_SUCCESS);
  EXPECT_EQ(p.out, Json::Value("hello\xc3\xbf"));
}

// Lengths count bytes, not characters. With two-byte units, 8 bytes cover h, é and both halves of
// the pair, 4 bytes stop after é, and 9 bytes are cut to 4 units.
TEST(ParamConversion, WideCharacterValues) {
  // "hé" and U+1F600 as a surrogate pair, then a terminator.
  SQLWCHAR text[] = {u'h', 0x00E9, 0xD83D, 0xDE00, u'!', 0};
  struct Case {
    SQLLEN length;
    const char *expected;
  } cases[] = {
      {SQL_NTS, "h\xc3\xa9\xf0\x9f\x98\x80!"},
      {8, "h\xc3\xa9\xf0\x9f\x98\x80"},  // bytes: four units
      {4, "h\xc3\xa9"},
      {9, "h\xc3\xa9\xf0\x9f\x98\x80"},  // an odd byte count is cut to whole units
  };
  for (const Case &c : cases) {
    SQLLEN len = c.length;
    Param p(SQL_C_WCHAR, text, sizeof(text), &len);
    EXPECT_EQ(p.read(), SQL_SUCCESS) << c.length;
    EXPECT_EQ(p.out, Json::Value(c.expected)) << c.length;
  }
  SQLWCHAR ascii[] = {u'a', u'b', u'c', u'd', u'e', u'f', 0};
  SQLLEN six = 6;
  Param three(SQL_C_WCHAR, ascii, sizeof(ascii), &six);
  EXPECT_EQ(three.read(), SQL_SUCCESS);
  EXPECT_EQ(three.out, Json::Value("abc"));

  // An unpaired surrogate (in the text, or left by a length that cuts a pair) is refused, not
  // sent mangled.
  SQLWCHAR broken[] = {u'a', 0xD83D, u'b', 0};
  // In the second case 6 bytes are three units, h, é and 0xD83D, so the length leaves the high
  // half of the pair without its low half.
  struct Bad {
    SQLWCHAR *data;
    SQLLEN length;
  } bad[] = {{broken, SQL_NTS}, {text, 6}};
  for (const Bad &b : bad) {
    SQLLEN len = b.length;
    Param p(SQL_C_WCHAR, b.data, 0, &len);
    EXPECT_EQ(p.read(), SQL_ERROR) << b.length;
    EXPECT_EQ(p.state(), "HY000") << b.length;
    EXPECT_EQ(p.out, Json::Value("untouched")) << b.length;
  }
}

// The integers advance by the size of their type, as their buffer length is 0, and the strings by
// the buffer length of 4. Row 1 therefore starts at "cde", and its own length of 2 cuts it to
// "cd". Row 2 is null despite the "f" in its buffer.
TEST(ParamConversion, ArraysOfParameterSets) {
  SQLINTEGER ints[3] = {10, 20, 30};
  char strings[3][4] = {"ab", "cde", "f"};
  SQLLEN lengths[3] = {SQL_NTS, 2, SQL_NULL_DATA};
  Param ip(SQL_C_LONG, ints, 0, nullptr);
  Param sp(SQL_C_CHAR, strings, 4, lengths);
  const Json::Value expected_ints[] = {10, 20, 30};
  const Json::Value expected_strings[] = {"ab", "cd", Json::Value()};
  for (SQLULEN row = 0; row < 3; ++row) {
    EXPECT_EQ(ip.read(row), SQL_SUCCESS);
    EXPECT_EQ(ip.out, expected_ints[row]) << row;
    EXPECT_EQ(sp.read(row), SQL_SUCCESS);
    EXPECT_EQ(sp.out, expected_strings[row]) << row;
  }
}

// The indicator is looked at before the type and the data pointer: 12345 with a null buffer
// succeeds here, while the same type with SQL_NTS is refused with HYC00 in the next test.
TEST(ParamConversion, NullIndicatorWinsWhateverTheBuffer) {
  for (SQLSMALLINT type : {SQL_C_CHAR, SQL_C_LONG, SQL_C_BINARY, SQL_C_TYPE_DATE, 12345}) {
    SQLLEN ind = SQL_NULL_DATA;
    Param p(type, nullptr, 0, &ind);
    EXPECT_EQ(p.read(), SQL_SUCCESS) << type;
    EXPECT_TRUE(p.out.isNull()) << type;
  }
}

// SQL_LEN_DATA_AT_EXEC(n) is -100 - n, so 10 gives -110 and 0 gives -100. These negative lengths
// must be recognised as data at execution (HY000), apart from a merely invalid one such as -7
// (HY090).
TEST(ParamConversion, RefusedValuesProduceNothing) {
  SQLINTEGER value = 5;
  char text[] = "abc";
  // One past the largest valid fraction, 999999999 nanoseconds.
  TIMESTAMP_STRUCT bad_fraction{2021, 3, 4, 5, 6, 7, 1000000000u};
  SQLDOUBLE nan = std::numeric_limits<double>::quiet_NaN();
  SQLREAL inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char *what;
    SQLSMALLINT type;
    void *data;
    SQLLEN length;  // kNoLength: no length pointer
    const char *state;
  } cases[] = {
      {"SQL_C_DEFAULT", SQL_C_DEFAULT, &value, SQL_NTS, "HYC00"},
      {"SQL_C_BINARY", SQL_C_BINARY, text, 3, "HYC00"},
      {"ODBC 2 date code", SQL_C_DATE, &value, SQL_NTS, "HYC00"},
      {"unknown type", 12345, &value, SQL_NTS, "HYC00"},
      {"data at execution", SQL_C_CHAR, text, SQL_DATA_AT_EXEC, "HY000"},
      {"data at execution length", SQL_C_CHAR, text, SQL_LEN_DATA_AT_EXEC(10), "HY000"},
      {"data at execution integer", SQL_C_LONG, &value, SQL_LEN_DATA_AT_EXEC(0), "HY000"},
      {"negative length", SQL_C_CHAR, text, -5, "HY090"},
      {"negative wide length", SQL_C_WCHAR, text, -7, "HY090"},
      {"no buffer", SQL_C_CHAR, nullptr, 3, "HY009"},
      {"no integer buffer", SQL_C_LONG, nullptr, 0, "HY009"},
      {"fraction overflow", SQL_C_TYPE_TIMESTAMP, &bad_fraction, 0, "22008"},
      {"NaN", SQL_C_DOUBLE, &nan, 0, "22003"},
      {"infinity", SQL_C_FLOAT, &inf, 0, "22003"},
  };
  for (const Case &c : cases) {
    SQLLEN len = c.length;
    Param p(c.type, c.data, 4, &len);
    EXPECT_EQ(p.read(), SQL_ERROR) << c.what;
    EXPECT_EQ(p.state(), c.state) << c.what;
    // Exactly one diagnostic, so a refusal isn't reported again at another level.
    EXPECT_EQ(p.diag.count_errors(), 1) << c.what;
    EXPECT_EQ(p.out, Json::Value("untouched")) << c.what;
  }
}

// SQLPutData hands a value over through a copy of the APD record: buffer and length given
// directly, read as row 0.
TEST(ParamConversion, PutDataCopyOfTheRecord) {
  DescriptorRecord bound(2);
  bound.set_value_type(SQL_C_CHAR);
  bound.octet_length = 100;
  // The copy takes over the C type and the length of 100; only its pointers are replaced below.
  // The bound record gets no data pointer, so the value can only come from the copy.
  DescriptorRecord copy(bound);
  char piece[] = "piece of data";
  // Shorter than the text, so that "piece" shows this length is used rather than the terminator or
  // the inherited 100.
  SQLLEN length = 5;
  copy.data_ptr = piece;
  copy.indicator_ptr = copy.octet_length_ptr = &length;
  ODBCErrorContext diag;
  Json::Value out;
  EXPECT_EQ(read_descrec_value(diag, copy, &bound, out, 0, 2), SQL_SUCCESS);
  EXPECT_EQ(out, Json::Value("piece"));
}

}  // namespace
