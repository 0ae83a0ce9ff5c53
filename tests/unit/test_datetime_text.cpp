// The date/time reader: the full-width shapes the service writes are read by a short route of
// their own, everything else by the general reader. A blank before the text (which both allow)
// sends any text down the general route, so each case is read both ways and must give the
// same answer and the same fields.

#include <gtest/gtest.h>

#include <string>

#include "convert/datetime_text.h"

using namespace zodbc;

namespace {

struct Reading {
  bool ok;
  DateTimeFields f;
};

Reading read(const std::string &text) {
  Reading r;
  r.ok = parse_datetime_text(text.data(), text.size(), r.f);
  return r;
}

std::string fields(const Reading &r) {
  if (!r.ok) return "unreadable";
  const DateTimeFields &f = r.f;
  return std::to_string(f.has_date) + std::to_string(f.has_time) + std::to_string(f.has_zone) +
         " " + std::to_string(f.year) + "-" + std::to_string(f.month) + "-" +
         std::to_string(f.day) + " " + std::to_string(f.hour) + ":" + std::to_string(f.minute) +
         ":" + std::to_string(f.second) + "." + std::to_string(f.fraction) +
         (f.fraction_cut ? " cut" : "");
}

TEST(DateTimeText, FullWidthShapesReadAsTheGeneralReaderReadsThem) {
  struct Case {
    const char *text;
    const char *expected;  // the fields, or "unreadable"
  } cases[] = {
      {"2024-03-05", "100 2024-3-5 0:0:0.0"},
      {"0000-01-01", "100 0-1-1 0:0:0.0"},
      {"9999-12-31", "100 9999-12-31 0:0:0.0"},
      {"2024-03-05 07:08:09", "110 2024-3-5 7:8:9.0"},
      {"2024-03-05T07:08:09", "110 2024-3-5 7:8:9.0"},
      {"2024-03-05T23:59:61", "110 2024-3-5 23:59:61.0"},
      // fractions of one to nine digits, and beyond
      {"2024-03-05T07:08:09.1", "110 2024-3-5 7:8:9.100000000"},
      {"2024-03-05 07:08:09.12", "110 2024-3-5 7:8:9.120000000"},
      {"2024-03-05T07:08:09.123", "110 2024-3-5 7:8:9.123000000"},
      {"2024-03-05T07:08:09.1234", "110 2024-3-5 7:8:9.123400000"},
      {"2024-03-05T07:08:09.12345", "110 2024-3-5 7:8:9.123450000"},
      {"2024-03-05T07:08:09.123456", "110 2024-3-5 7:8:9.123456000"},
      {"2024-03-05T07:08:09.1234567", "110 2024-3-5 7:8:9.123456700"},
      {"2024-03-05T07:08:09.12345678", "110 2024-3-5 7:8:9.123456780"},
      {"2024-03-05T07:08:09.123456789", "110 2024-3-5 7:8:9.123456789"},
      {"2024-03-05T07:08:09.000000001", "110 2024-3-5 7:8:9.1"},
      {"2024-03-05T07:08:09.1234567891", "110 2024-3-5 7:8:9.123456789 cut"},
      {"2024-03-05T07:08:09.1234567890", "110 2024-3-5 7:8:9.123456789"},
      // leap days
      {"2024-02-29", "100 2024-2-29 0:0:0.0"},
      {"2000-02-29T00:00:00", "110 2000-2-29 0:0:0.0"},
      {"1900-02-29", "unreadable"},
      {"2023-02-29 00:00:00", "unreadable"},
      // zones and other shapes the general reader takes
      {"2024-03-05T07:08:09Z", "111 2024-3-5 7:8:9.0"},
      {"2024-03-05T07:08:09.5+01:00", "111 2024-3-5 7:8:9.500000000"},
      {"2024-03-05T07:08:09-05:30", "111 2024-3-5 7:8:9.0"},
      {"2024-03-05 07:08:09+05", "111 2024-3-5 7:8:9.0"},
      {"2024-03-05T07:08:09+0530", "111 2024-3-5 7:8:9.0"},
      {"2024-03-05T07:08:09.25-0800", "111 2024-3-5 7:8:9.250000000"},
      {"2024-03-05T07:08:09+19:00", "unreadable"},
      {"2024-03-05T07:08:09+05:61", "unreadable"},
      {"2024-03-05T07:08:09+053", "unreadable"},
      {"2024-03-05T07:08:09+05301", "unreadable"},
      {"2024-03-05T07:08:09+5", "unreadable"},
      {"2024-03-05T07:08:09+01:00[Europe/Paris]", "111 2024-3-5 7:8:9.0"},
      {"2024-3-5", "100 2024-3-5 0:0:0.0"},
      {"2024-03-05 7:08:09", "110 2024-3-5 7:8:9.0"},
      {"07:08:09", "010 0-0-0 7:8:9.0"},
      // fields out of range, wrong separators, digits where none belong
      {"2024-13-05", "unreadable"},
      {"2024-00-05", "unreadable"},
      {"2024-04-31", "unreadable"},
      {"2024-04-00", "unreadable"},
      {"2024-03-05T24:00:00", "unreadable"},
      {"2024-03-05T07:60:00", "unreadable"},
      {"2024-03-05T07:08:62", "unreadable"},
      {"2024-03-05t07:08:09", "unreadable"},
      {"2024-03-05x07:08:09", "unreadable"},
      {"2024/03/05", "unreadable"},
      {"2024-03-05T07-08-09", "unreadable"},
      {"2024-03-05T07:08:09.", "unreadable"},
      {"2024-03-05T07:08:09.12a", "unreadable"},
      {"2024-03-05T07:08:09,5", "unreadable"},
      {"2024-03-05T07:08:09.-1", "unreadable"},
      {"2024-03-0a", "unreadable"},
      {"20a4-03-05", "unreadable"},
      {"2024-03-05T07:08:0", "110 2024-3-5 7:8:0.0"},
      {"2024-03-05T", "unreadable"},
      {"2024-03-051", "unreadable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const Reading direct = read(c.text);
    EXPECT_EQ(fields(direct), c.expected);
    EXPECT_EQ(fields(read(std::string(" ") + c.text)), fields(direct));
    EXPECT_EQ(fields(read(std::string(c.text) + "\t")), fields(direct));
  }
}

}  // namespace
