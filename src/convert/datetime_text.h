#pragma once
// Dates and times as the service writes them, read strictly: a date "yyyy-mm-dd", a time
// "hh:mm:ss" with an optional fraction, or the two joined by a 'T' or a blank, optionally
// followed by a zone ("Z", "+hh:mm", "+hhmm", "+hh", then perhaps "[Region/City]"). Blanks
// around the text are allowed; anything else makes the whole text unreadable, so that a
// conversion never delivers part of a value as if it were all of it. Also writes the ODBC
// character forms of the three kinds.

#include <cstddef>
#include <cstdint>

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

// The ODBC character form: "yyyy-mm-dd", "hh:mm:ss[.f...]", "yyyy-mm-dd hh:mm:ss[.f...]"
// (fraction digits as needed, at most nine). Fields the kind wants but the value lacks are
// zero. out must have room for kDateTimeTextMax bytes; returns the length (no terminator).
enum class DateTimeKind { kDate, kTime, kTimestamp };
constexpr std::size_t kDateTimeTextMax = 32;
std::size_t format_datetime_odbc(const DateTimeFields &fields, DateTimeKind kind, char *out);

// Characters of that form without the fraction: 10, 8 or 19.
constexpr std::size_t datetime_text_without_fraction(DateTimeKind kind) {
  return kind == DateTimeKind::kDate ? 10 : kind == DateTimeKind::kTime ? 8 : 19;
}

}  // namespace zodbc
