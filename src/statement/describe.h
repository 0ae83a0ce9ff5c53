#pragma once
// What the driver reports about a result column: the size, length, scale and display rules by
// SQL type, and the answers of SQLColAttributeW by field identifier. Both are tables; the code
// that reads them only picks the row. Everything here reads the result schema and nothing else,
// so it is usable without a statement.

#include <sqlext.h>

#include <string>

#include "descriptor/descriptor_record.h"

namespace Json {
class Value;
}

namespace zodbc {

struct ColumnDescription {
  SQLSMALLINT sql_type = SQL_UNKNOWN_TYPE;  // the column's ODBC SQL type
  int zsql_type = 0;                        // the service's type code
  SQLULEN column_size = 0;                  // SQL_DESC_LENGTH
  SQLLEN octet_length = 0;                  // SQL_DESC_OCTET_LENGTH
  SQLSMALLINT scale = 0;                    // SQL_DESC_SCALE
  SQLLEN display_size = 0;                  // SQL_DESC_DISPLAY_SIZE
  SQLSMALLINT unsigned_flag = 1;            // SQL_DESC_UNSIGNED
  SQLSMALLINT decimal_digits = 0;           // SQLDescribeColW's DecimalDigitsPtr
  bool unhandled_type = false;              // the type has no row of its own in the rules
};

// The rules for an ODBC SQL type and a "dataType" object ({"type", "size", "scale"}); a
// missing or non-integer "size" or "scale" takes the rule's default. Logs "TODO:  Unhandled
// type!" (warning) for the entries that fall back to the catch-all values.
ColumnDescription describe_type(SQLSMALLINT sql_type, const Json::Value &data_type);

// The column size of text the service gives no size for (reported as SQL_WLONGVARCHAR): large,
// so that applications read such values in pieces, yet its octet length (twice as many bytes)
// still fits the 32-bit integers some applications read it into.
constexpr SQLULEN kUnsizedTextChars = 1073741823;

// Column `column` (1-based) of a schema ({"columns": [{"name", "dataType"}, ...]}). The column
// must exist (callers check the range first); a column object without "dataType" describes as
// the service's catch-all type. Text without a "size" is SQL_WLONGVARCHAR of kUnsizedTextChars.
ColumnDescription describe_schema_column(const Json::Value &schema, int column);

// The column's "name" ("" when absent or not a string).
std::string schema_column_name(const Json::Value &schema, int column);

// SQL_DESC_PRECISION as ODBC defines it: the column size for character and numeric types
// (INTEGER 10, VARCHAR(40) 40), the fraction digits for times and timestamps.
SQLLEN column_precision(const ColumnDescription &d);

// The column's "nullable": SQL_NULLABLE or SQL_NO_NULLS as the service says, SQL_NULLABLE_UNKNOWN
// when it does not (an expression).
SQLSMALLINT schema_column_nullable(const Json::Value &schema, int column);

// Every field of the implementation row descriptor record of column `column` (range checked by
// the caller): what SQLGetDescFieldW on the IRD and SQLColAttributeW report. Names of the column's
// table, schema and catalog and its base column come from the column object's "tableName",
// "baseTableName", "schemaName", "catalogName" and "baseColumnName" where the service gives them,
// else "". The type's own fields come from its row of the type table (info/type_info.h).
DescriptorRecord describe_column_record(const Json::Value &schema, int column);

// One answer of SQLColAttributeW.
struct ColumnAttribute {
  enum Kind { kNumeric, kString, kUnsupported } kind = kUnsupported;
  SQLLEN number = 0;
  std::string text;  // UTF-8
};

// The answer for a field identifier on column `column` of the schema (range checked by the
// caller): the field of describe_column_record; kUnsupported for identifiers ODBC does not define
// for columns. SQL_DESC_COUNT is the result's and answered by the caller.
ColumnAttribute column_attribute(const Json::Value &schema, int column,
                                 SQLUSMALLINT field_identifier);

}  // namespace zodbc
