/*
 * Keeps a fixed table of the reported data types and converts between the several ODBC codings of
 * a type. The table is constant and ordered by SQL type code. Callers either walk it whole or look
 * up one row by type name and code, and both get pointers into the same static array. The code
 * conversions are pure switches that never read the table. They do matter to lookups, though,
 * because the rows carry ODBC 3 datetime codes.
 */
#include "info/type_info.h"

#include <sqlext.h>
#include <strings.h>

namespace zodbc {

namespace {

// Stands for NULL in the rows below. It has to differ from 0, since 0 is a real answer there:
// SQL_FALSE, or a scale of 0 as for INTEGER.
constexpr SQLSMALLINT NA = kNotApplicable;

// Text of no declared length is reported as SQL_WLONGVARCHAR of this many characters (the
// column size result columns of such text are described with).
constexpr SQLINTEGER kLongTextChars = 1073741823;

// The sizes are those the describe functions report for a column of the type: a timestamp
// keeps milliseconds (the driver sends a timestamp parameter's fraction to the millisecond),
// so its size is 23 and its scale 3.
const TypeInfoRow kRows[] = {
    {"STRING", SQL_WLONGVARCHAR, kLongTextChars, "'", "'", nullptr, SQL_TRUE, SQL_SEARCHABLE, NA,
     NA, NA, NA, NA},
    {"BYTES", SQL_WLONGVARCHAR, kLongTextChars, "X'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA,
     NA, NA, NA, NA},
    {"JSON", SQL_WLONGVARCHAR, kLongTextChars, "'", "'", nullptr, SQL_TRUE, SQL_SEARCHABLE, NA, NA,
     NA, NA, NA},
    {"STRING", SQL_WVARCHAR, 65535, "'", "'", "max length", SQL_TRUE, SQL_SEARCHABLE, NA, NA, NA,
     NA, NA},
    {"BOOLEAN", SQL_WVARCHAR, 5, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, NA, NA, NA,
     NA, NA},
    {"BYTES", SQL_WVARCHAR, 65535, "X'", "'", "max length", SQL_FALSE, SQL_PRED_BASIC, NA, NA, NA,
     NA, NA},
    {"JSON", SQL_WVARCHAR, 65535, "'", "'", nullptr, SQL_TRUE, SQL_SEARCHABLE, NA, NA, NA, NA, NA},
    {"BYTE", SQL_TINYINT, 3, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"LONG", SQL_BIGINT, 19, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"DECIMAL", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", SQL_FALSE, SQL_PRED_BASIC,
     SQL_FALSE, SQL_FALSE, 0, 38, 10},
    {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"SHORT", SQL_SMALLINT, 5, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, 0, 0, 10},
    {"FLOAT", SQL_REAL, 7, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, NA, NA, 10},
    {"DOUBLE", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, SQL_FALSE, SQL_PRED_BASIC, SQL_FALSE,
     SQL_FALSE, NA, NA, 10},
    {"DATE", SQL_TYPE_DATE, 10, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA, NA, NA, NA, NA},
    {"TIME", SQL_TYPE_TIME, 8, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA, NA, 0, 3, NA},
    {"OFFSET_TIME", SQL_TYPE_TIME, 8, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA, NA, 0, 3,
     NA},
    {"DATE_TIME", SQL_TYPE_TIMESTAMP, 23, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA, NA, 3,
     3, NA},
    {"OFFSET_DATE_TIME", SQL_TYPE_TIMESTAMP, 23, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA,
     NA, 3, 3, NA},
    {"ZONED_DATE_TIME", SQL_TYPE_TIMESTAMP, 23, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA,
     NA, 3, 3, NA},
    {"INSTANT", SQL_TYPE_TIMESTAMP, 23, "'", "'", nullptr, SQL_FALSE, SQL_PRED_BASIC, NA, NA, 3, 3,
     NA},
};

}  // namespace

// The rows live in static storage, so the pointer stays valid and the caller must not free it.
// count is written unconditionally and must not be null.
const TypeInfoRow *type_info_rows(std::size_t *count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

// Both keys are needed because names and codes each repeat. For "string" with SQL_WVARCHAR, the
// first STRING row fails on its code and the later one, of size 65535, is returned. An ODBC 2
// datetime code matches no row, so convert it with odbc3_type_code first.
const TypeInfoRow *find_type_info(const char *type_name, SQLSMALLINT data_type) {
  if (type_name == nullptr) return nullptr;
  for (const TypeInfoRow &row : kRows) {
    if (row.data_type == data_type && strcasecmp(row.type_name, type_name) == 0) return &row;
  }
  return nullptr;
}

// Converting twice is harmless: 11 becomes 93, and 93 falls through to the default. Pass concise
// codes only, since the verbose SQL_DATETIME is also 9 and would be taken for SQL_DATE.
SQLSMALLINT odbc3_type_code(SQLSMALLINT data_type) {
  switch (data_type) {
    case SQL_DATE:
      return SQL_TYPE_DATE;
    case SQL_TIME:
      return SQL_TYPE_TIME;
    case SQL_TIMESTAMP:
      return SQL_TYPE_TIMESTAMP;
    default:
      return data_type;
  }
}

SQLSMALLINT odbc2_type_code(SQLSMALLINT data_type) {
  switch (data_type) {
    case SQL_TYPE_DATE:
      return SQL_DATE;
    case SQL_TYPE_TIME:
      return SQL_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_TIMESTAMP;
    default:
      return data_type;
  }
}

// Relies on datetime_subcode returning 0 only for types that are not datetimes. SQL_TYPE_TIMESTAMP
// has subcode 3 and so gives SQL_DATETIME, while SQL_INTEGER has 0 and comes back unchanged.
SQLSMALLINT verbose_type_code(SQLSMALLINT data_type) {
  return datetime_subcode(data_type) != 0 ? SQL_DATETIME : data_type;
}

SQLSMALLINT datetime_subcode(SQLSMALLINT data_type) {
  // Normalizing first lets three cases serve both code sets: 11 and 93 both yield
  // SQL_CODE_TIMESTAMP.
  switch (odbc3_type_code(data_type)) {
    case SQL_TYPE_DATE:
      return SQL_CODE_DATE;
    case SQL_TYPE_TIME:
      return SQL_CODE_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_CODE_TIMESTAMP;
    default:
      return 0;
  }
}

}  // namespace zodbc
