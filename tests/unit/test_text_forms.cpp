// The character forms of integers and dates/times written digit by digit, compared byte for
// byte with what snprintf wrote before (tests/support/text_forms_reference.h) over many values
// of each kind: every edge of every field, and a bounded run of pseudo-random values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// A date/time column's text as its ODBC form, the usual shapes taken by a shortcut: the same
// bytes as the general reader and snprintf gave, for texts of every shape around the usual
// ones (each kind of column, every field's edges, a 'T' or a blank, fractions, zones, blanks
// around, short fields, one character off).
TEST(TextForms, DateTimeColumnTextAsTheGeneralWayWroteIt) {
  std::vector<std::string> texts = {"2024-02-29",
                                    "2023-02-29",
                                    "0000-01-01",
                                    "9999-12-31",
                                    "2024-13-01",
                                    "2024-00-10",
                                    "2024-04-31",
                                    "2024-4-03",
                                    " 2024-04-03",
                                    "2024-04-03 ",
                                    "2024-04-03T00:00:00",
                                    "2024-04-03 23:59:61",
                                    "2024-04-03T24:00:00",
                                    "2024-04-03T12:60:00",
                                    "2024-04-03T12:00",
                                    "2024-04-03X12:00:00",
                                    "2024-04-03T12:00:00.5",
                                    "2024-04-03T12:00:00.500000000",
                                    "2024-04-03T12:00:00.000",
                                    "2024-04-03T12:00:00.1234567891",
                                    "2024-04-03T12:00:00.1234567890",
                                    "2024-04-03T12:00:00Z",
                                    "2024-04-03T12:00:00+02:00",
                                    "12:00:00",
                                    "12:00:00.25",
                                    "1:2:3",
                                    "2024/04/03",
                                    "2024-04-03T12:00:00.",
                                    ""};
  std::mt19937 random(20270104);
  const char *separators = "T -:.0Z";
  for (int i = 0; i < 100000; ++i) {
    char text[40];
    int n =
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(random() % 10000),
                      static_cast<unsigned>(random() % 14), static_cast<unsigned>(random() % 33));
    if (random() % 4 != 0)
      n +=
          std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%c%02u:%02u:%02u",
                        random() % 2 ? 'T' : ' ', static_cast<unsigned>(random() % 25),
                        static_cast<unsigned>(random() % 61), static_cast<unsigned>(random() % 63));
    if (random() % 4 == 0)
      n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%0*u",
                         static_cast<int>(1 + random() % 10),
                         static_cast<unsigned>(random() % 1000));
    std::string t(text, static_cast<std::size_t>(n));
    // One character replaced now and then.
    if (random() % 8 == 0) t[random() % t.size()] = separators[random() % 7];
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    for (const DateTimeKind kind : kKinds) {
      std::string want;
      const bool read = zref::datetime_text_odbc(t, kind, want);
      char out[kDateTimeTextMax];
      std::memset(out, 'x', sizeof out);
      std::size_t n = 12345;
      ASSERT_EQ(datetime_text_as_odbc(t.data(), t.size(), kind, out, n), read)
          << t << " kind " << static_cast<int>(kind);
      if (!read) {
        EXPECT_EQ(n, 12345u) << t;
        continue;
      }
      ASSERT_EQ(std::string(out, n), want) << t << " kind " << static_cast<int>(kind);
      EXPECT_EQ(out[n], '\0') << t;
    }
  }
}
