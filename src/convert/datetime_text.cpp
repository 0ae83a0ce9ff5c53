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

bool date_part(const char *&p, const char *end, DateTimeFields &f) {
  if (!digits(p, end, 4, 4, 0, 9999, f.year) || !literal(p, end, '-') ||
      !digits(p, end, 1, 2, 1, 12, f.month) || !literal(p, end, '-') ||
      !digits(p, end, 1, 2, 1, 31, f.day))
    return false;
  if (f.day > datetime_detail::days_in_month(f.year, f.month)) return false;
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

}  // namespace

bool parse_datetime_text(const char *text, std::size_t size, DateTimeFields &out) {
  // Read into out field by field: a copy of a structure just written field by field would
  // wait for every one of those stores.
  out = DateTimeFields();
  if (read_full_width_datetime(text, size, out)) return true;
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

bool datetime_text_as_odbc(const char *text, std::size_t size, DateTimeKind kind, char *out,
                           std::size_t &n) {
  DateTimeFields f;
  if (read_full_width_datetime(text, size, f)) {
    // The usual shapes, as the kind holds them, are their own ODBC form but for the 'T'.
    if ((kind == DateTimeKind::kDate && size == 10) ||
        (kind == DateTimeKind::kTimestamp && size == 19)) {
      std::memcpy(out, text, size);
      if (size == 19) out[10] = ' ';
      out[size] = '\0';
      n = size;
      return true;
    }
  } else if (!parse_datetime_text(text, size, f)) {
    return false;
  }
  if (f.has_zone || f.fraction_cut) return false;
  const bool fits = kind == DateTimeKind::kDate   ? f.has_date && !f.has_time
                    : kind == DateTimeKind::kTime ? f.has_time && !f.has_date
                                                  : f.has_date;
  if (!fits) return false;
  n = format_datetime_odbc(f, kind, out);
  return true;
}

}  // namespace zodbc
