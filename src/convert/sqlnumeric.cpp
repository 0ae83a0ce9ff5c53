#include "convert/sqlnumeric.h"

#include <climits>
#include <cstring>

#include "convert/int128-64b.h"
#include "util/zassert.h"

namespace zodbc {

StrToSQLNumericStatus string_to_sqlnumeric(const char *text, std::size_t length,
                                           SQL_NUMERIC_STRUCT *numeric) {
  ZASSERT(numeric != nullptr);
  ZASSERT(text != nullptr && length > 0);
  std::memset(numeric, 0, sizeof(*numeric));

  const char *p = text;
  const char *end = text + length;
  const bool negative = *p == '-';
  if (negative) ++p;

  // One pass over the syntax: digits, at most one point, and where the digits start and stop.
  const char *point = nullptr;
  std::size_t digit_count = 0;
  for (const char *q = p; q < end; ++q) {
    if (*q >= '0' && *q <= '9') {
      ++digit_count;
    } else if (*q == '.' && point == nullptr) {
      point = q;
    } else {
      return STRTONUM_INVALID;
    }
  }
  // Rejects "-", "." and "-.", while "5." and ".5" pass.
  if (digit_count == 0) return STRTONUM_INVALID;

  // The digits without the point, with trailing zeros folded into the scale.
  const char *int_end = point != nullptr ? point : end;
  const char *frac_begin = point != nullptr ? point + 1 : end;
  const char *frac_end = end;
  while (frac_end > frac_begin && frac_end[-1] == '0') --frac_end;
  // Counts the fraction digits that are kept: "1.50" has scale 1 and magnitude 15.
  long scale = static_cast<long>(frac_end - frac_begin);
  const char *int_last = int_end;
  // Integer zeros are folded only when the text has no point: "1200" becomes 12 with scale -2, but
  // "1200.0" stays 1200 with scale 0.
  if (frac_end == frac_begin && point == nullptr) {
    while (int_last > p && int_last[-1] == '0') {
      --int_last;
      --scale;
    }
  }

  // Significant digits: from the first non-zero digit to the last kept digit.
  const char *first = p;
  while (first < int_last && *first == '0') ++first;
  bool any_nonzero = first < int_last;
  const char *frac_first = frac_begin;
  // With no non-zero integer digit, zeros after the point are not significant either: "0.05" has
  // one significant digit, though its scale is still 2.
  if (!any_nonzero) {
    while (frac_first < frac_end && *frac_first == '0') ++frac_first;
    any_nonzero = frac_first < frac_end;
  }
  if (!any_nonzero) {
    // Zero: "0", "000" and "-0" are positive with scale 0; "0.0" keeps the sign as written.
    numeric->sign = (point != nullptr && negative) ? 0 : 1;
    // Folding has already taken "000" to scale -3, so the scale is set anew here.
    numeric->scale = 0;
    return STRTONUM_OK;
  }
  const std::size_t significant = first < int_last
                                      ? static_cast<std::size_t>(int_last - first) +
                                            static_cast<std::size_t>(frac_end - frac_begin)
                                      : static_cast<std::size_t>(frac_end - frac_first);
  // The largest 38-digit number is below 2^128 (about 3.4 x 10^38), so the multiplications below
  // cannot overflow.
  if (significant > static_cast<std::size_t>(kMaxNumericDigits)) return STRTONUM_TRUNCATED;
  // Checked before the narrowing cast: 1 followed by 128 zeros still fits with scale -128, one
  // more zero does not.
  if (scale > SCHAR_MAX || scale < SCHAR_MIN) return STRTONUM_TRUNCATED;

  uint128_t magnitude;
  for (const char *q = first; q < int_last; ++q) uint128_mul_add(magnitude, 10, *q - '0');
  for (const char *q = frac_begin; q < frac_end; ++q) uint128_mul_add(magnitude, 10, *q - '0');
  numeric->sign = negative ? 0 : 1;
  numeric->scale = static_cast<SQLSCHAR>(scale);
  uint128_to_sqlchars(magnitude, numeric->val);
  return STRTONUM_OK;
}

NumericFit text_to_scaled_numeric(const char *text, std::size_t length, int precision, int scale,
                                  SQL_NUMERIC_STRUCT *numeric) {
  ZASSERT(numeric != nullptr);
  std::memset(numeric, 0, sizeof(*numeric));
  if (precision < 1 || precision > kMaxNumericDigits) precision = kDefaultNumericPrecision;
  if (scale > kMaxNumericDigits) scale = kMaxNumericDigits;
  if (scale < -kMaxNumericDigits) scale = -kMaxNumericDigits;

  const char *p = text;
  const char *end = text + length;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char *point = nullptr;
  std::size_t digit_count = 0;
  for (const char *q = p; q < end; ++q) {
    if (*q >= '0' && *q <= '9')
      ++digit_count;
    else if (*q == '.' && point == nullptr)
      point = q;
    else
      return NumericFit::kInvalid;
  }
  if (digit_count == 0) return NumericFit::kInvalid;

  // The digits kept are those of the whole part and the first `scale` of the fraction (a
  // negative scale keeps fewer of the whole part); the digit at position i counts 10^-(i+1)
  // for the fraction, so the kept ones end where the whole part ends, moved by the scale.
  const char *whole_end = point != nullptr ? point : end;
  const char *fraction = point != nullptr ? point + 1 : end;
  const std::ptrdiff_t whole_digits = whole_end - p;
  const std::ptrdiff_t fraction_digits = end - fraction;
  const std::ptrdiff_t kept = whole_digits + scale;  // digits of the scaled whole number
  auto digit_at = [&](std::ptrdiff_t i) -> int {     // i-th digit of whole + fraction, 0 past them
    if (i < whole_digits) return p[i] - '0';
    i -= whole_digits;
    return i < fraction_digits ? fraction[i] - '0' : 0;
  };
  bool cut = false;
  for (std::ptrdiff_t i = kept < 0 ? 0 : kept; i < whole_digits + fraction_digits; ++i) {
    if (digit_at(i) != 0) {
      cut = true;
      break;
    }
  }
  uint128_t magnitude;
  int significant = 0;
  for (std::ptrdiff_t i = 0; i < kept; ++i) {
    const int d = digit_at(i);
    if (significant == 0 && d == 0) continue;
    if (++significant > precision) return NumericFit::kOutOfRange;
    uint128_mul_add(magnitude, 10, static_cast<std::uint32_t>(d));  // < 10^38: never overflows
  }
  numeric->precision = static_cast<SQLCHAR>(precision);
  numeric->scale = static_cast<SQLSCHAR>(scale);
  numeric->sign = negative && !magnitude.is_zero() ? 0 : 1;
  uint128_to_sqlchars(magnitude, numeric->val);
  return cut ? NumericFit::kFractionCut : NumericFit::kExact;
}

StrToSQLNumericStatus string_to_sqlnumeric(const std::string &text, SQL_NUMERIC_STRUCT *numeric) {
  return string_to_sqlnumeric(text.data(), text.size(), numeric);
}

void sqlnumeric_to_string(const SQL_NUMERIC_STRUCT *numeric, std::string &text) {
  ZASSERT(numeric != nullptr);
  uint128_t magnitude;
  sqlchars_to_uint128(numeric->val, magnitude);
  uint128_to_string(magnitude, text);
  const int scale = numeric->scale;
  if (scale > 0) {
    const auto digits_after = static_cast<std::size_t>(scale);
    // Padding keeps the insert position below from going negative. Digits "12" with scale 3 become
    // "00012", then "00.012".
    if (text.size() < digits_after) text.insert(0, digits_after, '0');
    text.insert(text.size() - digits_after, 1, '.');
  } else if (scale < 0) {
    text.append(static_cast<std::size_t>(-scale), '0');
  }
  // Added last, because the zero padding also goes in at the front and would otherwise land before
  // the sign.
  if (numeric->sign == 0) text.insert(0, 1, '-');
}

}  // namespace zodbc
