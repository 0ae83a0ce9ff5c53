/*
 * Table-driven checks of two DescriptorRecord setters: one derives the verbose type and interval
 * code from a type code, the other spreads a size and digit count over length, precision and scale
 * according to the type. Each row starts from a fresh record whose fields hold marker values, so
 * the expected columns show what a setter writes and also what it must leave alone.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include "descriptor/descriptor_record.h"

using namespace zodbc;

namespace {

TEST(DescriptorRecordTypes, SetValueTypeDerivesVerboseTypeAndIntervalCode) {
  struct Case {
    SQLSMALLINT given;
    SQLSMALLINT verbose;
    SQLSMALLINT interval_code;  // starting from 77 (an earlier value)
  } cases[] = {
      {SQL_C_CHAR, SQL_C_CHAR, 77},
      {SQL_C_SLONG, SQL_C_SLONG, 77},
      {SQL_WVARCHAR, SQL_WVARCHAR, 77},
      {SQL_TYPE_DATE, SQL_DATETIME, 77},  // datetime codes keep the interval code
      {SQL_TYPE_TIMESTAMP, SQL_DATETIME, 77},
      {SQL_INTERVAL_YEAR, SQL_DATETIME, 1},  // intervals get 9 too, not 10
      {SQL_INTERVAL_DAY, SQL_DATETIME, 3},
      {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_DATETIME, 13},
      {100, 100, 77},  // just outside both ranges
      {114, 114, 77},
      {90, 90, 77},
      {94, 94, 77},
  };
  for (const Case &c : cases) {
    DescriptorRecord rec(1);
    // The seed has to come before the setter. 77 is no code that the interval rows expect, so
    // finding it afterwards means the field was left alone: SQL_INTERVAL_DAY turns it into 3,
    // SQL_TYPE_DATE keeps 77.
    rec.datetime_interval_code = 77;
    rec.set_value_type(c.given);
    EXPECT_EQ(rec.concise_type, c.given) << c.given;
    EXPECT_EQ(rec.type, c.verbose) << c.given;
    EXPECT_EQ(rec.datetime_interval_code, c.interval_code) << c.given;
  }
}

TEST(DescriptorRecordTypes, LengthPrecisionScaleFollowTheSqlType) {
  struct Case {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLULEN length;  // fields start at 1, 2, 3
    SQLSMALLINT precision;
    SQLSMALLINT scale;
  } cases[] = {
      {SQL_DECIMAL, 12, 4, 1, 12, 4},
      {SQL_NUMERIC, 38, 10, 1, 38, 10},
      {SQL_DOUBLE, 15, 4, 1, 15, 3},          // precision only
      {SQL_TYPE_TIMESTAMP, 23, 3, 23, 3, 3},  // length and seconds precision
      {SQL_TYPE_TIME, 8, 0, 8, 0, 3},
      {SQL_TYPE_DATE, 10, 5, 10, 2, 3},
      {SQL_INTERVAL_DAY_TO_SECOND, 20, 6, 20, 6, 3},
      {SQL_INTERVAL_DAY, 5, 6, 5, 2, 3},
      {SQL_WVARCHAR, 255, 9, 255, 2, 3},
      {SQL_VARBINARY, 16, 9, 16, 2, 3},
      {SQL_INTEGER, 10, 0, 1, 2, 3},  // nothing
      {SQL_BIT, 1, 0, 1, 2, 3},
      {SQL_NUMERIC, 70000, 2, 1, static_cast<SQLSMALLINT>(70000), 2},  // cut to 16 bits
  };
  for (const Case &c : cases) {
    DescriptorRecord rec(1);
    // Three different seeds tell the fields apart: SQL_DOUBLE with size 15 and digits 4 must end
    // as 1, 15, 3, so only precision moved.
    rec.length = 1;
    rec.precision = 2;
    rec.scale = 3;
    rec.set_length_precision_scale(c.type, c.size, c.digits);
    EXPECT_EQ(rec.length, c.length) << c.type;
    // In the last row the size 70000 narrows to 70000 - 65536 = 4464.
    EXPECT_EQ(rec.precision, c.precision) << c.type;
    EXPECT_EQ(rec.scale, c.scale) << c.type;
  }
}

}  // namespace
