#pragma once
// Dates and times as the service writes them, read strictly: a date "yyyy-mm-dd", a time
// "hh:mm:ss" with an optional fraction, or the two joined by a 'T' or a blank, optionally
// followed by a zone ("Z", "+hh:mm", "+hhmm", "+hh", then perhaps "[Region/City]"). Blanks
// around the text are allowed; anything else makes the whole text unreadable, so that a
// conversion never delivers part of a value as if it were all of it. Also writes the ODBC
// character forms of the three kinds.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zodbc {

struct DateTimeFields {
  bool has_date = false;
  bool has_time = false;
  bool has_zone = false;  // read and skipped: no ODBC structure holds it
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t fraction = 0;  // nanoseconds
  bool fraction_cut = false;   // non-zero digits beyond the ninth were dropped
};

// False when the text is not one of the forms above or a field is out of its range (the day
// is checked against the month and the leap year; seconds go up to 61, as ODBC allows).
bool parse_datetime_text(const char *text, std::size_t size, DateTimeFields &out);

namespace datetime_detail {

inline int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Two digits at p as a number, or -1.
inline int two_digits(const char *p) {
  const unsigned hi = static_cast<unsigned char>(p[0]) - '0';
  const unsigned lo = static_cast<unsigned char>(p[1]) - '0';
  return hi < 10 && lo < 10 ? static_cast<int>(hi * 10 + lo) : -1;
}

// Eight characters at p against a pattern of digits ('0') and literal bytes: the bytes of
// word ^ pattern are then each digit's value and zero for each literal, none above 9. Every
// byte is tested at once: a byte of 10 or more gets its high bit from adding 0x76, one of
// 0x80 or more has it already (a carry out of such a byte can only spoil bytes that are
// refused anyway). False when a digit or a literal does not match.
inline bool digits_of(const char *p, std::uint64_t pattern, std::uint64_t literals,
                      std::uint64_t &out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t v = word ^ pattern;
  if ((((v + 0x76 * kOnes) | v) & 0x80 * kOnes) != 0 || (v & literals) != 0) return false;
  out = v;
  return true;
}

// Byte i of a word of digit values as a number.
inline int byte_at(std::uint64_t v, int i) {
  return static_cast<int>((v >> (8 * i)) & 0xFF);
}

// Each byte of a word from digits_of times ten plus the next byte: byte i is then the number
// that digits i and i + 1 make (at most 99: no byte carries into the next).
inline std::uint64_t digit_pairs(std::uint64_t v) {
  return v * 10 + (v >> 8);
}

}  // namespace datetime_detail

// The shapes the service writes, at their full width: "yyyy-mm-dd" and "yyyy-mm-dd hh:mm:ss"
// (a 'T' or a blank between), the latter with a fraction of one to nine digits or none. Only
// a text of that shape with every field in its range is read here, into a DateTimeFields as
// constructed (the fields the text lacks stay as they are); false for anything else, which
// parse_datetime_text reads, giving the same fields for these. Inline: the bound fetch reads
// a column of these at a time.
inline bool read_full_width_datetime(const char *p, std::size_t size, DateTimeFields &f) {
  using namespace datetime_detail;
  if (size != 10 && size < 19) return false;
  // "yyyy-mm-" (little-endian: the first character is the lowest byte), then "dd".
  std::uint64_t ymd;
  if (!digits_of(p, 0x2D30302D30303030u, 0xFF0000FF00000000u, ymd)) return false;
  const std::uint64_t ymd_pairs = digit_pairs(ymd);
  const int month = byte_at(ymd_pairs, 5);
  const int day = two_digits(p + 8);
  if (month < 1 || month > 12 || day < 1) return false;
  const int year = byte_at(ymd_pairs, 0) * 100 + byte_at(ymd_pairs, 2);
  if (day > 28 && day > days_in_month(year, month)) return false;
  f.year = year;
  f.month = month;
  f.day = day;
  f.has_date = true;
  if (size == 10) return true;
  if (p[10] != 'T' && p[10] != ' ') return false;
  // "hh:mm:ss".
  std::uint64_t hms;
  if (!digits_of(p + 11, 0x30303A30303A3030u, 0x0000FF0000FF0000u, hms)) return false;
  const std::uint64_t hms_pairs = digit_pairs(hms);
  const int hour = byte_at(hms_pairs, 0);
  const int minute = byte_at(hms_pairs, 3);
  const int second = byte_at(hms_pairs, 6);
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

// The ODBC character form: "yyyy-mm-dd", "hh:mm:ss[.f...]", "yyyy-mm-dd hh:mm:ss[.f...]"
// (fraction digits as needed, at most nine). Fields the kind wants but the value lacks are
// zero. out must have room for kDateTimeTextMax bytes; returns the length (no terminator).
enum class DateTimeKind { kDate, kTime, kTimestamp };
constexpr std::size_t kDateTimeTextMax = 32;
std::size_t format_datetime_odbc(const DateTimeFields &fields, DateTimeKind kind, char *out);

// The ODBC character form (as format_datetime_odbc writes it, terminator included) of a
// date/time text for a column of the given kind, into out (kDateTimeTextMax bytes), its
// length in n; false, out untouched, for text that would lose something in that form (a zone,
// digits beyond nanoseconds) and for text of another kind (a time of day for a date column, a
// date for a time column), which goes as sent.
bool datetime_text_as_odbc(const char *text, std::size_t size, DateTimeKind kind, char *out,
                           std::size_t &n);

// Characters of that form without the fraction: 10, 8 or 19.
constexpr std::size_t datetime_text_without_fraction(DateTimeKind kind) {
  return kind == DateTimeKind::kDate ? 10 : kind == DateTimeKind::kTime ? 8 : 19;
}

}  // namespace zodbc
