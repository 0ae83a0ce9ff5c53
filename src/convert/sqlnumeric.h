#pragma once
// Decimal text <-> SQL_NUMERIC_STRUCT (sign, scale and a 128-bit magnitude).

#include <sqltypes.h>

#include <cstddef>
#include <string>

namespace zodbc {

enum StrToSQLNumericStatus : int {
  STRTONUM_OK = 0,
  STRTONUM_TRUNCATED = 1,  // does not fit the structure: the caller reports 22003
  STRTONUM_INVALID = 2,    // not a decimal number: the caller reports 07006
};

// Most significant digits a magnitude may carry (the ODBC maximum precision).
constexpr int kMaxNumericDigits = 38;

// Accepts an optional leading "-", digits and at most one ".", with at least one digit: no "+",
// exponent, blank or any other character (STRTONUM_INVALID). More than kMaxNumericDigits
// significant digits, or a scale outside the signed 8-bit range, give STRTONUM_TRUNCATED.
// The structure is zeroed first and keeps precision 0; it is filled only on STRTONUM_OK.
// Trailing zeros are dropped into the scale (1200 has magnitude 12, scale -2). text must not
// be empty and numeric not null.
StrToSQLNumericStatus string_to_sqlnumeric(const char *text, std::size_t length,
                                           SQL_NUMERIC_STRUCT *numeric);
StrToSQLNumericStatus string_to_sqlnumeric(const std::string &text, SQL_NUMERIC_STRUCT *numeric);

// How a value fits the structure an application described (its precision and scale).
enum class NumericFit {
  kExact,
  kFractionCut,  // digits beyond the scale were dropped (toward zero): the caller reports 01S07
  kOutOfRange,   // more digits than the precision before the scale's point: 22003
  kInvalid,      // not a decimal number: 07006
};

// The precision a structure gets when the application set none.
constexpr int kDefaultNumericPrecision = kMaxNumericDigits;

// Decimal text (the syntax string_to_sqlnumeric accepts) into a structure of the given
// precision (1..kMaxNumericDigits; anything else is the default) and scale (-38..38; outside
// it, clamped): val holds the value times 10^scale, cut toward zero; precision and scale are
// stored as given. A zero value is positive. numeric is zeroed first and filled unless the
// result is kOutOfRange or kInvalid.
NumericFit text_to_scaled_numeric(const char *text, std::size_t length, int precision, int scale,
                                  SQL_NUMERIC_STRUCT *numeric);

// Decimal text of the structure (replaces text); precision is ignored. A positive scale puts
// the point that many digits from the right, zero-filling by the whole scale when the digits
// are fewer (magnitude 12, scale 3 gives "00.012"); a negative scale appends zeros.
void sqlnumeric_to_string(const SQL_NUMERIC_STRUCT *numeric, std::string &text);

}  // namespace zodbc
