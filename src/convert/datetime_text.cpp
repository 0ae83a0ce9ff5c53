#include "convert/datetime_text.h"

#include <cstring>

namespace zodbc {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads `min`..`max` digits at p into out, within [lo, hi].
bool digits(const char *&p, const char *end, int min, int max, int lo, int hi, int &out) {
  int v = 0;
  int n = 0;
  while (p < end && n < max && is_digit(*p)) {
    v = v * 10 + (*p++ - '0');
    ++n;
  }
  if (n < min || v < lo || v > hi) return false;
  if (p < end && is_digit(*p)) return false;  // more digits than the field holds
  out = v;
  return true;
}

bool literal(const char *&p, const char *end, char c) {
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool date_part(const char *&p, const char *end, DateTimeFields &f) {
  if (!digits(p, end, 4, 4, 0, 9999, f.year) || !literal(p, end, '-') ||
      !digits(p, end, 1, 2, 1, 12, f.month) || !literal(p, end, '-') ||
      !digits(p, end, 1, 2, 1, 31, f.day))
    return false;
  if (f.day > days_in_month(f.year, f.month)) return false;
  f.has_date = true;
  return true;
}

bool time_part(const char *&p, const char *end, DateTimeFields &f) {
  if (!digits(p, end, 1, 2, 0, 23, f.hour) || !literal(p, end, ':') ||
      !digits(p, end, 1, 2, 0, 59, f.minute) || !literal(p, end, ':') ||
      !digits(p, end, 1, 2, 0, 61, f.second))
    return false;
  f.has_time = true;
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return false;
    int n = 0;
    for (; p < end && is_digit(*p); ++p, ++n) {
      if (n < 9)
        f.fraction = f.fraction * 10 + static_cast<std::uint32_t>(*p - '0');
      else if (*p != '0')
        f.fraction_cut = true;
    }
    for (; n < 9; ++n) f.fraction *= 10;
  }
  return true;
}

// "Z", "+hh", "+hhmm" or "+hh:mm", each optionally followed by "[name]"; or "[name]" alone.
bool zone_part(const char *&p, const char *end, DateTimeFields &f) {
  if (p < end && *p == 'Z') {
    ++p;
  } else if (p < end && (*p == '+' || *p == '-')) {
    ++p;
    // The hours are two digits that minutes may follow directly ("+hhmm"), so they are read
    // by hand: the field reader refuses a digit after its last one.
    if (end - p < 2 || !is_digit(p[0]) || !is_digit(p[1]) || (p[0] - '0') * 10 + (p[1] - '0') > 18)
      return false;
    p += 2;
    int m = 0;
    if (p < end && *p == ':') ++p;
    if (p < end && is_digit(*p) && !digits(p, end, 2, 2, 0, 59, m)) return false;
  } else if (p >= end || *p != '[') {
    return false;
  }
  if (p < end && *p == '[') {
    const char *name = ++p;
    while (p < end && *p != ']' && !is_blank(*p)) ++p;
    if (p == name || !literal(p, end, ']')) return false;
  }
  f.has_zone = true;
  return true;
}

// value in decimal, zero-padded to `width` characters with the sign counted among them (what
// "%0*d" writes), at w; returns the end. Fields from the reader have at most four digits.
char *put_padded(char *w, int value, int width) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The fields' usual widths and ranges, two digits at a time.
  if (width == 2 && value >= 0 && value < 100) {
    std::memcpy(w, kPairs + 2 * value, 2);
    return w + 2;
  }
  if (width == 4 && value >= 0 && value < 10000) {
    std::memcpy(w, kPairs + 2 * (value / 100), 2);
    std::memcpy(w + 2, kPairs + 2 * (value % 100), 2);
    return w + 4;
  }
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *w++ = '-';
    magnitude = 0u - magnitude;
    --width;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = n; i < width; ++i) *w++ = '0';
  while (n > 0) *w++ = digits[--n];
  return w;
}

// Two digits at p as a number, or -1.
int two_digits(const char *p) {
  const unsigned hi = static_cast<unsigned char>(p[0]) - '0';
  const unsigned lo = static_cast<unsigned char>(p[1]) - '0';
  return hi < 10 && lo < 10 ? static_cast<int>(hi * 10 + lo) : -1;
}

std::uint64_t load8(const char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Eight characters at p against a pattern of digits ('0') and literal bytes: the bytes of
// word ^ pattern are then each digit's value and zero for each literal, none above 9. Every
// byte is tested at once: a byte of 10 or more gets its high bit from adding 0x76, one of
// 0x80 or more has it already (a carry out of such a byte can only spoil bytes that are
// refused anyway). False when a digit or a literal does not match.
bool digits_of(const char *p, std::uint64_t pattern, std::uint64_t literals, std::uint64_t &out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t v = load8(p) ^ pattern;
  if ((((v + 0x76 * kOnes) | v) & 0x80 * kOnes) != 0 || (v & literals) != 0) return false;
  out = v;
  return true;
}

// Byte i of a word from digits_of.
int digit(std::uint64_t v, int i) {
  return static_cast<int>((v >> (8 * i)) & 0xFF);
}

// The shapes the service writes, at their full width: "yyyy-mm-dd" and "yyyy-mm-dd hh:mm:ss"
// (a 'T' or a blank between), the latter with a fraction of one to nine digits or none. Only
// a text of that shape with every field in its range is read here: the general reader takes
// everything else, and gives the same fields for these.
bool full_width(const char *p, std::size_t size, DateTimeFields &f) {
  if (size != 10 && size < 19) return false;
  // "yyyy-mm-" (little-endian: the first character is the lowest byte), then "dd".
  std::uint64_t ymd;
  if (!digits_of(p, 0x2D30302D30303030u, 0xFF0000FF00000000u, ymd)) return false;
  const int month = digit(ymd, 5) * 10 + digit(ymd, 6);
  const int day = two_digits(p + 8);
  if (month < 1 || month > 12 || day < 1) return false;
  f.year = digit(ymd, 0) * 1000 + digit(ymd, 1) * 100 + digit(ymd, 2) * 10 + digit(ymd, 3);
  f.month = month;
  f.day = day;
  if (day > 28 && day > days_in_month(f.year, month)) return false;
  f.has_date = true;
  if (size == 10) return true;
  if (p[10] != 'T' && p[10] != ' ') return false;
  // "hh:mm:ss".
  std::uint64_t hms;
  if (!digits_of(p + 11, 0x30303A30303A3030u, 0x0000FF0000FF0000u, hms)) return false;
  const int hour = digit(hms, 0) * 10 + digit(hms, 1);
  const int minute = digit(hms, 3) * 10 + digit(hms, 4);
  const int second = digit(hms, 6) * 10 + digit(hms, 7);
  if (hour > 23 || minute > 59 || second > 61) return false;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  f.has_time = true;
  if (size == 19) return true;
  const std::size_t digits_count = size - 20;
  if (p[19] != '.' || digits_count < 1 || digits_count > 9) return false;
  std::uint32_t fraction = 0;
  for (std::size_t i = 20; i < size; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - '0';
    if (d >= 10) return false;
    fraction = fraction * 10 + d;
  }
  for (std::size_t n = digits_count; n < 9; ++n) fraction *= 10;
  f.fraction = fraction;
  return true;
}

}  // namespace

bool parse_datetime_text(const char *text, std::size_t size, DateTimeFields &out) {
  // Read into out field by field: a copy of a structure just written field by field would
  // wait for every one of those stores.
  out = DateTimeFields();
  if (full_width(text, size, out)) return true;
  DateTimeFields f;
  const char *p = text;
  const char *end = text + size;
  while (p < end && is_blank(*p)) ++p;
  while (end > p && is_blank(end[-1])) --end;
  if (p == end) return false;
  // A date starts with four digits and a '-'; a time with one or two digits and a ':'.
  const bool starts_with_date = end - p >= 5 && is_digit(p[0]) && is_digit(p[1]) &&
                                is_digit(p[2]) && is_digit(p[3]) && p[4] == '-';
  if (starts_with_date) {
    if (!date_part(p, end, f)) return false;
    if (p < end && (*p == 'T' || *p == ' ')) {
      ++p;
      if (!time_part(p, end, f)) return false;
    }
  } else if (!time_part(p, end, f)) {
    return false;
  }
  if (p < end && f.has_time && !zone_part(p, end, f)) return false;
  if (p != end) return false;
  out = f;
  return true;
}

std::size_t format_datetime_odbc(const DateTimeFields &f, DateTimeKind kind, char *out) {
  char *w = out;
  if (kind != DateTimeKind::kTime) {
    w = put_padded(w, f.year, 4);
    *w++ = '-';
    w = put_padded(w, f.month, 2);
    *w++ = '-';
    w = put_padded(w, f.day, 2);
  }
  if (kind == DateTimeKind::kDate) {
    *w = '\0';
    return static_cast<std::size_t>(w - out);
  }
  if (kind == DateTimeKind::kTimestamp) *w++ = ' ';
  w = put_padded(w, f.hour, 2);
  *w++ = ':';
  w = put_padded(w, f.minute, 2);
  *w++ = ':';
  w = put_padded(w, f.second, 2);
  std::size_t n = static_cast<std::size_t>(w - out);
  if (f.fraction != 0) {
    char digits9[9];
    std::uint32_t v = f.fraction;
    for (int i = 8; i >= 0; --i, v /= 10) digits9[i] = static_cast<char>('0' + v % 10);
    int last = 8;
    while (digits9[last] == '0') --last;
    out[n++] = '.';
    for (int i = 0; i <= last; ++i) out[n++] = digits9[i];
  }
  out[n] = '\0';
  return n;
}

}  // namespace zodbc
