/*
 * Works on the text of a JSON number digit by digit, so that its digits pass through a double only
 * when a double is asked for. split() checks the syntax and records where the digits lie and where
 * the decimal point falls. From that, plain_number_text() rewrites the digits without an exponent
 * and whole_part_of_number_text() accumulates a 64-bit magnitude; both fill their output only on
 * success. number_text_to_double() does not use split() and goes through from_chars.
 */
#include "convert/number_text.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <limits>

namespace zodbc {

namespace {

// Counts only the zeros an exponent adds: "1e40" needs 40 and passes, "1e41" needs 41 and is
// refused.
constexpr long kMaxAddedZeros = 40;
// Beyond this an exponent only says "huge" or "tiny"; it is clamped so that sums stay small.
constexpr long kExponentClamp = 100000;

// A JSON number split into its significant digits and where the point falls among them:
// value = digits x 10^(point - count).
struct Decimal {
  bool negative = false;
  const char *int_digits = nullptr;
  std::size_t int_size = 0;
  const char *frac_digits = nullptr;
  std::size_t frac_size = 0;
  bool has_point = false;
  bool has_exponent = false;
  long point = 0;  // digits before the point: int_size + exponent

  std::size_t count() const { return int_size + frac_size; }
  char digit(std::size_t i) const {
    return i < int_size ? int_digits[i] : frac_digits[i - int_size];
  }
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The digit pointers refer into s, so s must outlive d. Pass a freshly constructed d: fields of
// absent parts are left at their defaults.
bool split(const char *s, std::size_t n, Decimal &d) {
  const char *p = s;
  const char *end = s + n;
  if (p < end && *p == '-') {
    d.negative = true;
    ++p;
  }
  d.int_digits = p;
  while (p < end && is_digit(*p)) ++p;
  d.int_size = static_cast<std::size_t>(p - d.int_digits);
  if (d.int_size == 0) return false;
  d.frac_digits = p;
  if (p < end && *p == '.') {
    d.has_point = true;
    d.frac_digits = ++p;
    while (p < end && is_digit(*p)) ++p;
    d.frac_size = static_cast<std::size_t>(p - d.frac_digits);
  }
  long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    d.has_exponent = true;
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || !is_digit(*p)) return false;
    for (; p < end && is_digit(*p); ++p) {
      // Digits past the clamp are consumed but not counted, so the exponent stays at or below
      // 999999 and cannot overflow.
      if (exponent < kExponentClamp) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (p != end) return false;
  // For "2.5E-3" this is 1 - 3 = -2, which puts two zeros between the point and the first digit.
  d.point = static_cast<long>(d.int_size) + exponent;
  return true;
}

}  // namespace

bool plain_number_text(const char *text, std::size_t size, std::string &out) {
  Decimal d;
  if (!split(text, size, d)) return false;
  if (!d.has_exponent) {
    out.assign(text, size);
    return true;
  }
  // Leading zeros are not significant: "0.05e2" is "5.0", not "05.0".
  std::size_t first = 0;
  long point = d.point;
  while (first < d.count() && d.digit(first) == '0') {
    ++first;
    --point;
  }
  const long count = static_cast<long>(d.count() - first);
  std::string r = d.negative ? "-" : "";
  // Only zeros were found, so the exponent no longer matters; the sign is kept, and "-0e5" becomes
  // "-0.0".
  if (count == 0) {
    out = r + "0.0";
    return true;
  }
  if (point <= 0) {
    if (-point > kMaxAddedZeros) return false;
    r += "0.";
    r.append(static_cast<std::size_t>(-point), '0');
    for (std::size_t i = first; i < d.count(); ++i) r += d.digit(i);
  } else if (point >= count) {
    if (point - count > kMaxAddedZeros) return false;
    for (std::size_t i = first; i < d.count(); ++i) r += d.digit(i);
    r.append(static_cast<std::size_t>(point - count), '0');
    r += ".0";
  } else {
    for (long i = 0; i < count; ++i) {
      if (i == point) r += '.';
      r += d.digit(first + static_cast<std::size_t>(i));
    }
  }
  out = std::move(r);
  return true;
}

bool whole_part_of_number_text(const char *text, std::size_t size, WholePart &out) {
  Decimal d;
  if (!split(text, size, d)) return false;
  WholePart w;
  w.negative = d.negative;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  auto push = [&](unsigned digit) {
    // Tests before multiplying, since the product itself could wrap: after 1844674407370955161 a
    // digit 5 still fits and gives the 64-bit maximum, a digit 6 does not.
    if (w.magnitude > (max - digit) / 10) return false;
    w.magnitude = w.magnitude * 10 + digit;
    return true;
  };
  const long count = static_cast<long>(d.count());
  for (long i = 0; i < count; ++i) {
    const char c = d.digit(static_cast<std::size_t>(i));
    if (i < d.point) {
      if (!push(static_cast<unsigned>(c - '0'))) return false;
    } else if (c != '0') {
      w.fraction = true;
    }
  }
  // Zeros the exponent adds after the digits: only a non-zero magnitude can overflow.
  for (long i = count; i < d.point && w.magnitude != 0; ++i) {
    if (!push(0)) return false;
  }
  // "-0.5" has the whole part 0, reported without a sign but with fraction set.
  if (w.magnitude == 0) w.negative = false;
  out = w;
  return true;
}

double number_text_to_double(const char *text, std::size_t size) {
  double d = 0;
  const std::from_chars_result r = std::from_chars(text, text + size, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone then; strtod gives the infinity or the tiny value.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod_l needs a terminating NUL, which the caller's text may lack.
    const std::string terminated(text, size);
    d = strtod_l(terminated.c_str(), nullptr, c_locale);
  }
  return d;
}

}  // namespace zodbc
