// The character forms of integers and dates/times written digit by digit, compared byte for
// byte with what snprintf wrote before (tests/support/text_forms_reference.h) over many values
// of each kind: every edge of every field, and a bounded run of pseudo-random values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "convert/cell.h"
#include "convert/datetime_text.h"
#include "convert/json_text.h"
#include "support/text_forms_reference.h"

using namespace zodbc;

namespace {

std::string text_of(const Cell &cell) {
  const JsonText t(cell);
  return std::string(t.data(), t.size());
}

std::string formatted(const DateTimeFields &f, DateTimeKind kind) {
  char out[kDateTimeTextMax];
  const std::size_t n = format_datetime_odbc(f, kind, out);
  EXPECT_EQ(out[n], '\0');
  return std::string(out, n);
}

const DateTimeKind kKinds[] = {DateTimeKind::kDate, DateTimeKind::kTime, DateTimeKind::kTimestamp};

void expect_same(const DateTimeFields &f) {
  for (const DateTimeKind kind : kKinds) {
    const std::string want = zref::datetime_odbc(f, kind);
    ASSERT_EQ(formatted(f, kind), want)
        << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
        << f.second << "." << f.fraction << " kind " << static_cast<int>(kind);
  }
}

}  // namespace

TEST(TextForms, IntegersAsSnprintfWroteThem) {
  std::vector<std::int64_t> signed_values = {0,
                                             1,
                                             -1,
                                             9,
                                             10,
                                             -10,
                                             99,
                                             100,
                                             std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
  std::vector<std::uint64_t> unsigned_values = {0, 1, std::numeric_limits<std::uint64_t>::max()};
  // Every power of ten and its neighbours, of either sign.
  for (std::uint64_t p = 1; p <= 1000000000000000000ULL; p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1}) {
      unsigned_values.push_back(v);
      signed_values.push_back(static_cast<std::int64_t>(v));
      signed_values.push_back(-static_cast<std::int64_t>(v));
    }
  }
  std::mt19937_64 random(20240105);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    // Values of every length: the bits shifted down by a random amount.
    const std::uint64_t v = bits >> (random() % 64);
    unsigned_values.push_back(v);
    signed_values.push_back(static_cast<std::int64_t>(bits) >> (random() % 64));
  }
  for (const std::int64_t v : signed_values)
    ASSERT_EQ(text_of(Cell::integer(v)), zref::integer_text(v)) << v;
  for (const std::uint64_t v : unsigned_values)
    ASSERT_EQ(text_of(Cell::uinteger(v)), zref::integer_text(v)) << v;
}

TEST(TextForms, DatesAndTimesAsSnprintfWroteThem) {
  DateTimeFields f;
  f.has_date = f.has_time = true;
  // Every year, with the days of the month around its edges.
  for (int year = 0; year <= 9999; ++year) {
    f.year = year;
    f.month = 1 + year % 12;
    f.day = 1 + year % 31;
    expect_same(f);
  }
  // Every month and day, every time of day to the second (the reader allows 60 and 61).
  f.year = 2024;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 31; ++day) {
      f.month = month;
      f.day = day;
      expect_same(f);
    }
  }
  for (int hour = 0; hour <= 23; ++hour) {
    for (int minute = 0; minute <= 59; ++minute) {
      for (int second = 0; second <= 61; ++second) {
        f.hour = hour;
        f.minute = minute;
        f.second = second;
        expect_same(f);
      }
    }
  }
  // Fractions: every digit count, trailing zeros, and pseudo-random nanoseconds.
  std::vector<std::uint32_t> fractions = {0,         1,         9,         10, 100000000, 120000000,
                                          123456789, 999999999, 500000000, 5,  50};
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) fractions.push_back(random() % 1000000000u);
  for (const std::uint32_t fraction : fractions) {
    f.fraction = fraction;
    f.hour = static_cast<int>(fraction % 24);
    f.minute = static_cast<int>(fraction % 60);
    f.second = static_cast<int>(fraction % 62);
    expect_same(f);
  }
}
