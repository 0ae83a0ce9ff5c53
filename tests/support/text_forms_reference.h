#pragma once
// The character forms of integers and dates/times as the driver once wrote them with
// snprintf, kept only as the reference that its own digit writers are compared with (a unit
// test over many values of each kind, and a fuzzer): every output must be byte-identical.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/datetime_text.h"

namespace zref {

inline std::string integer_text(std::int64_t v) {
  char out[48];
  const int n = std::snprintf(out, sizeof out, "%" PRId64, v);
  return std::string(out, static_cast<std::size_t>(n));
}

inline std::string integer_text(std::uint64_t v) {
  char out[48];
  const int n = std::snprintf(out, sizeof out, "%" PRIu64, v);
  return std::string(out, static_cast<std::size_t>(n));
}

// For fields within the reader's ranges (year 0..9999, the others two digits at most).
inline std::string datetime_odbc(const zodbc::DateTimeFields &f, zodbc::DateTimeKind kind) {
  char out[zodbc::kDateTimeTextMax];
  std::size_t n = 0;
  auto put = [&](const char *format, int a, int b, int c) {
    n += static_cast<std::size_t>(
        std::snprintf(out + n, zodbc::kDateTimeTextMax - n, format, a, b, c));
  };
  if (kind != zodbc::DateTimeKind::kTime) put("%04d-%02d-%02d", f.year, f.month, f.day);
  if (kind == zodbc::DateTimeKind::kDate) return std::string(out, n);
  if (kind == zodbc::DateTimeKind::kTimestamp) out[n++] = ' ';
  put("%02d:%02d:%02d", f.hour, f.minute, f.second);
  if (f.fraction != 0) {
    char digits9[9];
    std::uint32_t v = f.fraction;
    for (int i = 8; i >= 0; --i, v /= 10) digits9[i] = static_cast<char>('0' + v % 10);
    int last = 8;
    while (digits9[last] == '0') --last;
    out[n++] = '.';
    for (int i = 0; i <= last; ++i) out[n++] = digits9[i];
  }
  return std::string(out, n);
}

// The ODBC form of a date/time text for a column of `kind`, as the conversions wrote it when
// every text was read by the general reader and written with snprintf; false: the text goes
// as sent.
inline bool datetime_text_odbc(const std::string &text, zodbc::DateTimeKind kind,
                               std::string &out) {
  zodbc::DateTimeFields f;
  if (!zodbc::parse_datetime_text(text.data(), text.size(), f) || f.has_zone || f.fraction_cut)
    return false;
  const bool fits = kind == zodbc::DateTimeKind::kDate   ? f.has_date && !f.has_time
                    : kind == zodbc::DateTimeKind::kTime ? f.has_time && !f.has_date
                                                         : f.has_date;
  if (!fits) return false;
  out = datetime_odbc(f, kind);
  return true;
}

}  // namespace zref
