/*
 * Derives related record fields from a type code. set_value_type works by numeric ranges and fills
 * the type fields, while set_length_precision_scale looks the SQL type up in a table of bit flags
 * and writes just the size fields that type keeps. Neither calls the other, so a caller that needs
 * both sets of fields must make both calls.
 */
#include "descriptor/descriptor_record.h"

namespace zodbc {

namespace {

// Covers the codes 91 to 93: date, time and timestamp.
bool is_datetime_code(SQLSMALLINT t) {
  return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP;
}
bool is_interval_code(SQLSMALLINT t) {
  return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// Which of length / precision / scale / seconds precision an SQL type keeps.
enum : unsigned { KEEP_LENGTH = 1, KEEP_PRECISION = 2, KEEP_SCALE = 4, KEEP_SECONDS = 8 };

struct TypeFields {
  SQLSMALLINT sql_type;
  unsigned keeps;
};

const TypeFields kTypeFields[] = {
    {SQL_CHAR, KEEP_LENGTH},
    {SQL_VARCHAR, KEEP_LENGTH},
    {SQL_LONGVARCHAR, KEEP_LENGTH},
    {SQL_WCHAR, KEEP_LENGTH},
    {SQL_WVARCHAR, KEEP_LENGTH},
    {SQL_WLONGVARCHAR, KEEP_LENGTH},
    {SQL_BINARY, KEEP_LENGTH},
    {SQL_VARBINARY, KEEP_LENGTH},
    {SQL_LONGVARBINARY, KEEP_LENGTH},
    {SQL_TYPE_DATE, KEEP_LENGTH},
    {SQL_TYPE_TIME, KEEP_LENGTH | KEEP_SECONDS},
    {SQL_TYPE_TIMESTAMP, KEEP_LENGTH | KEEP_SECONDS},
    {SQL_INTERVAL_YEAR, KEEP_LENGTH},
    {SQL_INTERVAL_MONTH, KEEP_LENGTH},
    {SQL_INTERVAL_DAY, KEEP_LENGTH},
    {SQL_INTERVAL_HOUR, KEEP_LENGTH},
    {SQL_INTERVAL_MINUTE, KEEP_LENGTH},
    {SQL_INTERVAL_SECOND, KEEP_LENGTH | KEEP_SECONDS},
    {SQL_INTERVAL_YEAR_TO_MONTH, KEEP_LENGTH},
    {SQL_INTERVAL_DAY_TO_HOUR, KEEP_LENGTH},
    {SQL_INTERVAL_DAY_TO_MINUTE, KEEP_LENGTH},
    {SQL_INTERVAL_DAY_TO_SECOND, KEEP_LENGTH | KEEP_SECONDS},
    {SQL_INTERVAL_HOUR_TO_MINUTE, KEEP_LENGTH},
    {SQL_INTERVAL_HOUR_TO_SECOND, KEEP_LENGTH | KEEP_SECONDS},
    {SQL_INTERVAL_MINUTE_TO_SECOND, KEEP_LENGTH | KEEP_SECONDS},
    {SQL_NUMERIC, KEEP_PRECISION | KEEP_SCALE},
    {SQL_DECIMAL, KEEP_PRECISION | KEEP_SCALE},
    {SQL_FLOAT, KEEP_PRECISION},
    {SQL_REAL, KEEP_PRECISION},
    {SQL_DOUBLE, KEEP_PRECISION},
};

// A result of 0 makes set_length_precision_scale leave all size fields as they were, not reset
// them.
unsigned fields_kept_by(SQLSMALLINT sql_type) {
  for (const TypeFields &row : kTypeFields) {
    if (row.sql_type == sql_type) return row.keeps;
  }
  return 0;  // integers, bit and anything unknown keep none
}

}  // namespace

void DescriptorRecord::set_value_type(SQLSMALLINT value_type) {
  concise_type = value_type;
  // SQL_INTERVAL_DAY is 103, so it gives concise type 103, type SQL_DATETIME and interval code 3.
  const bool interval = is_interval_code(value_type);
  type = (interval || is_datetime_code(value_type)) ? SQL_DATETIME : value_type;
  // The interval code is the offset of the interval type in its range (1 = year ...); datetime
  // codes leave the interval code to whoever set it.
  if (interval) datetime_interval_code = static_cast<SQLSMALLINT>(value_type - 100);
}

void DescriptorRecord::set_length_precision_scale(SQLSMALLINT sql_type, SQLULEN column_size,
                                                  SQLSMALLINT decimal_digits) {
  // DECIMAL(10,2) gives precision 10 and scale 2. A timestamp of size 26 with 6 digits gives
  // length 26 and precision 6.
  const unsigned keeps = fields_kept_by(sql_type);
  if (keeps & KEEP_LENGTH) length = column_size;
  if (keeps & KEEP_PRECISION) precision = static_cast<SQLSMALLINT>(column_size);
  if (keeps & KEEP_SCALE) scale = decimal_digits;
  // Writes the same member as KEEP_PRECISION, so no table row may carry both flags.
  if (keeps & KEEP_SECONDS) precision = decimal_digits;
}

}  // namespace zodbc
