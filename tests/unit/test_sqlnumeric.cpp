/*
 * Checks the 128-bit unsigned integer helpers and the conversions between decimal text and
 * SQL_NUMERIC_STRUCT. A structure holds a 16-byte magnitude, lowest byte first, a scale that
 * divides it by a power of ten, and a sign of 1 for plus or 0 for minus. The SqlNumeric tests read
 * and build magnitudes through the same helpers that the UInt128 tests cover, so look at UInt128
 * failures first. The last test joins both directions in a round trip.
 */
#include <gtest/gtest.h>
#include <sqltypes.h>

#include <cstring>
#include <string>

#include "convert/int128-64b.h"
#include "convert/sqlnumeric.h"

using namespace zodbc;

namespace {

const char *kMax128 = "340282366920938463463374607431768211455";  // 2^128 - 1

// Turns only the magnitude bytes back into digits, so a wrong scale or sign can't hide in the text
// being compared.
std::string magnitude_of(const SQL_NUMERIC_STRUCT &n) {
  uint128_t v;
  sqlchars_to_uint128(n.val, v);
  std::string s;
  uint128_to_string(v, s);
  return s;
}

// Fills the structure from its parts without going through string_to_sqlnumeric, which refuses
// some values the tests need, such as the 39 digits of kMax128.
SQL_NUMERIC_STRUCT make_numeric(const char *magnitude, int scale, int sign) {
  SQL_NUMERIC_STRUCT n;
  std::memset(&n, 0, sizeof(n));
  uint128_t v;
  EXPECT_TRUE(string_to_uint128(magnitude, std::strlen(magnitude), v)) << magnitude;
  uint128_to_sqlchars(v, n.val);
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = static_cast<SQLCHAR>(sign);
  return n;
}

TEST(UInt128, DecimalTextBytesAndBackIncludingTheLargest) {
  for (const char *text :
       {"0", "1", "255", "256", "12345", "18446744073709551615", "18446744073709551616",
        "99999999999999999999999999999999999999", kMax128}) {
    uint128_t v;
    ASSERT_TRUE(string_to_uint128(text, std::strlen(text), v)) << text;
    unsigned char bytes[16];
    uint128_to_sqlchars(v, bytes);
    uint128_t back;
    sqlchars_to_uint128(bytes, back);
    EXPECT_EQ(back, v) << text;
    std::string s;
    uint128_to_string(back, s);
    EXPECT_EQ(s, text);
  }
  uint128_t max;
  ASSERT_TRUE(string_to_uint128(kMax128, std::strlen(kMax128), max));
  EXPECT_EQ(max, kUInt128Max);
}

TEST(UInt128, BytesAreLeastSignificantFirst) {
  // The other 14 bytes are zero by aggregate initialization. 0x39 + 0x30 * 256 = 57 + 12288 =
  // 12345.
  const unsigned char bytes[16] = {0x39, 0x30};
  uint128_t v;
  sqlchars_to_uint128(bytes, v);
  std::string s;
  uint128_to_string(v, s);
  EXPECT_EQ(s, "12345");

  // The constructor takes the high 64 bits first, so the one set bit lands in byte 8, the lowest
  // byte of the upper half.
  uint128_t high(1, 0);  // 2^64
  unsigned char out[16];
  uint128_to_sqlchars(high, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i == 8 ? 1 : 0) << i;
}

TEST(UInt128, TextThatIsNotDigitsOrTooLargeIsRefusedNotWrapped) {
  for (const char *text : {"", "340282366920938463463374607431768211456",
                           "1000000000000000000000000000000000000000", "12a", "-1", " 1"}) {
    // The 7 must survive a refusal. The second text is 2^128, one above the largest value, and
    // would wrap to 0 if overflow were missed.
    uint128_t v(7);
    EXPECT_FALSE(string_to_uint128(text, std::strlen(text), v)) << text;
    EXPECT_EQ(v, uint128_t(7)) << text;
  }
}

TEST(SqlNumeric, TextToStructure) {
  // The scale counts decimal places after trailing zeros are dropped: "123.4500" becomes 12345
  // with scale 2. Zeros of a whole number go into a negative scale, so "1200" is 12 with scale -2,
  // yet "100.0" with its written fraction stays 100 with scale 0.
  struct Case {
    const char *text;
    int sign;
    int scale;
    const char *magnitude;
  } cases[] = {
      {"123.4500", 1, 2, "12345"},
      {"1200", 1, -2, "12"},
      {"-0.5", 0, 1, "5"},
      {"0", 1, 0, "0"},
      {"000", 1, 0, "0"},
      {"-0", 1, 0, "0"},
      {"0.0", 1, 0, "0"},
      {"-0.0", 0, 0, "0"},  // the sign as written
      {"0.001", 1, 3, "1"},
      {"100.0", 1, 0, "100"},
      {".5", 1, 1, "5"},
      {"12.", 1, 0, "12"},
      {"-7", 0, 0, "7"},
      {"00012.3400", 1, 2, "1234"},
      {"99999999999999999999999999999999999999", 1, 0,
       "99999999999999999999999999999999999999"},  // 38 digits
      {"0.00000000000000000000000000000000000000000000000001", 1, 50, "1"},
      {"1000000000000000000000000000000000000000000000000000", 1, -51, "1"},
  };
  for (const Case &c : cases) {
    SQL_NUMERIC_STRUCT n;
    // The fill makes a field that the call forgets to set show up; in zeroed memory a precision or
    // scale of 0 would pass unnoticed.
    std::memset(&n, 0xAB, sizeof(n));
    ASSERT_EQ(string_to_sqlnumeric(c.text, &n), STRTONUM_OK) << c.text;
    EXPECT_EQ(n.precision, 0) << c.text;
    EXPECT_EQ(n.sign, c.sign) << c.text;
    EXPECT_EQ(n.scale, c.scale) << c.text;
    EXPECT_EQ(magnitude_of(n), c.magnitude) << c.text;
  }
}

TEST(SqlNumeric, TextThatIsNotADecimalNumberOrDoesNotFit) {
  const std::string digits39(39, '9');
  // The scale is a signed 8-bit field, from -128 to 127. These four texts lie just inside and just
  // outside each end; here 127 zeros put the 1 in decimal place 128.
  const std::string frac128 = "0." + std::string(127, '0') + "1";  // scale 128
  const std::string frac127 = "0." + std::string(126, '0') + "1";  // scale 127 fits
  const std::string whole = "1" + std::string(128, '0');           // scale -128 fits
  const std::string whole129 = "1" + std::string(129, '0');        // scale -129
  struct Case {
    std::string text;
    StrToSQLNumericStatus status;
  } cases[] = {
      {"1e5", STRTONUM_INVALID},
      {"1.5E-3", STRTONUM_INVALID},
      {"+5", STRTONUM_INVALID},
      {" 5", STRTONUM_INVALID},
      {"5 ", STRTONUM_INVALID},
      {"1.2.3", STRTONUM_INVALID},
      {"-", STRTONUM_INVALID},
      {".", STRTONUM_INVALID},
      {"--5", STRTONUM_INVALID},
      {"12abc", STRTONUM_INVALID},
      {"true", STRTONUM_INVALID},
      {"1,5", STRTONUM_INVALID},
      {digits39, STRTONUM_TRUNCATED},
      {kMax128, STRTONUM_TRUNCATED},  // 39 significant digits
      {"1" + std::string(38, '1') + ".5", STRTONUM_TRUNCATED},
      {frac128, STRTONUM_TRUNCATED},
      {whole129, STRTONUM_TRUNCATED},
      {frac127, STRTONUM_OK},
      {whole, STRTONUM_OK},
  };
  for (const Case &c : cases) {
    SQL_NUMERIC_STRUCT n;
    EXPECT_EQ(string_to_sqlnumeric(c.text, &n), c.status) << c.text;
  }
}

TEST(SqlNumeric, StructureToText) {
  struct Case {
    const char *magnitude;
    int scale;
    int sign;
    const char *text;
  } cases[] = {
      {"12345", 2, 1, "123.45"},  {"5", 3, 1, "0.005"},
      {"12", 3, 1, "00.012"},     {"5", 1, 1, ".5"},
      {"12", -2, 1, "1200"},      {"0", 0, 0, "-0"},
      {"12345", 2, 0, "-123.45"}, {"7", 0, 0, "-7"},
      {kMax128, 0, 1, kMax128},   {kMax128, 39, 1, ".340282366920938463463374607431768211455"},
  };
  for (const Case &c : cases) {
    SQL_NUMERIC_STRUCT n = make_numeric(c.magnitude, c.scale, c.sign);
    n.precision = 99;  // ignored
    // The result must replace the earlier text, not be appended to it.
    std::string text = "left over";
    sqlnumeric_to_string(&n, text);
    EXPECT_EQ(text, c.text) << c.magnitude << " scale " << c.scale;
  }
}

// Works only for texts already in the form the writer gives. "0.5" is left out because it is
// stored as 5 with scale 1 and comes back as ".5".
TEST(SqlNumeric, TextRoundTrips) {
  for (const char *text :
       {"123.45", "-7", "1200", "0.001", "-123.45", "99999999999999999999999999999999999999"}) {
    SQL_NUMERIC_STRUCT n;
    ASSERT_EQ(string_to_sqlnumeric(text, &n), STRTONUM_OK) << text;
    std::string back;
    sqlnumeric_to_string(&n, back);
    EXPECT_EQ(back, text);
  }
}

}  // namespace
