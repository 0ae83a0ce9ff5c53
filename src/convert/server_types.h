#pragma once
// The service's column types (ZSQL types) and how the driver reports them to applications.

#include <sqltypes.h>

#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace zodbc {

// Values are fixed: they are written into the log and compared numerically.
enum ZSQLType : int {
  ZSQL_STRING = 1,
  ZSQL_NUMERIC = 10,
  ZSQL_BYTE = 11,
  ZSQL_SHORT = 12,
  ZSQL_INTEGER = 13,
  ZSQL_LONG = 14,
  ZSQL_FLOAT = 15,
  ZSQL_DOUBLE = 16,
  ZSQL_DECIMAL = 17,
  ZSQL_BOOLEAN = 18,
  ZSQL_DATE = 21,
  ZSQL_TIME = 22,
  ZSQL_DATE_TIME = 23,
  ZSQL_OFFSET_TIME = 24,
  ZSQL_OFFSET_DATE_TIME = 25,
  ZSQL_ZONED_DATE_TIME = 26,
  ZSQL_INSTANT = 27,
  ZSQL_PERIOD = 28,
  ZSQL_DURATION = 29,
  ZSQL_BYTES = 41,
  ZSQL_ARRAY = 51,
  ZSQL_LIST = 52,
  ZSQL_MAP = 53,
  ZSQL_JSON = 54,
  ZSQL_TYPE = 55,
  ZSQL_IEXTERNALIZABLE = 71,
  ZSQL_RESULT_SET = 100,
  ZSQL_STATUS_RESULT_SET = 101,
  ZSQL_OTHER = 99999,
};

// One row of the type table.
struct ZSQLTypeInfo {
  ZSQLType type;
  const char *service_name;   // as the service spells it
  const char *reported_name;  // lower-case type name reported to applications
  SQLSMALLINT odbc_type;      // SQL data type reported to applications
  // Text of any length: without a "size" from the service the column is reported as a long
  // type, which tells applications to read it with SQLGetData in pieces.
  bool unsized_is_long;
};

// The table in lookup order, ZSQL_OTHER excluded (it matches any other name).
const ZSQLTypeInfo *zsql_type_table(std::size_t *count);

// Exact, case-sensitive match of the service's type name; anything else is ZSQL_OTHER.
ZSQLType zsql_type_string_to_value(const char *name, std::size_t length);
ZSQLType zsql_type_string_to_value(const std::string &name);

// Total over every integer: values not in the table report like ZSQL_OTHER (SQL_WVARCHAR,
// "string"). The name is static.
SQLSMALLINT zsql_type_to_odbc_type(int type);
const char *zsql_type_to_sql_name(int type);
bool zsql_type_unsized_is_long(int type);

// The type of 1-based result column `column` in a result schema ({"columns": [{"dataType":
// {"type": NAME}}, ...]}). Read-only: a missing schema, column or member gives ZSQL_OTHER.
ZSQLType schema_column_zsql_type(const Json::Value &schema, int column);

}  // namespace zodbc
