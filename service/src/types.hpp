// Mapping from SQLite declared types and value classes to the service's type names,
// and the ODBC descriptions of those types used by SHOW TABLE and SHOW TYPES.
#pragma once

#include <string>
#include <vector>

namespace kyvo {

// A column type as the service reports it: a service type name plus the size and
// scale the declared type carried (-1 when it carried none).
struct ServiceType {
  std::string name;
  int size = -1;
  int scale = -1;
};

// Maps a declared column type such as "VARCHAR(40)" or "DECIMAL(12,4)". Returns an
// empty name when `decl` is null or empty (expression columns): the caller then
// decides from the values it sees (service_type_for_value_class).
ServiceType map_declared_type(const char *decl);

// Service type for a column without a declared type, from the SQLite storage class
// of its first non-null value (SQLITE_INTEGER, ...; SQLITE_NULL when none was seen).
const char *service_type_for_value_class(int sqlite_class);

// Column size of long text (SQL_WLONGVARCHAR), in characters: text, bytes and JSON of no
// declared length. The driver describes such result columns with the same size.
constexpr int kMaxLongTextChars = 1073741823;

// How ODBC sees one column type; the values SHOW TABLE reports per column.
struct OdbcColumnInfo {
  int data_type;          // concise ODBC SQL type (SQL_WVARCHAR = -9, ...)
  int column_size;        // characters for text, digits for numbers
  int buffer_length;      // octets of the default C representation
  int decimal_digits;     // -1: not applicable (reported as NULL)
  int radix;              // -1: not applicable
  int sql_data_type;      // verbose type: 9 for date/time types
  int datetime_sub;       // -1: not a date/time type
  int char_octet_length;  // -1: not a character or binary type
};
OdbcColumnInfo odbc_info(const ServiceType &t);

// One row of SHOW TYPES.
struct TypeRow {
  const char *type_name;
  int odbc_type;  // 0 for service types with no ODBC counterpart here
  int column_size;
  const char *literal_prefix;  // null: not applicable
  const char *literal_suffix;
  const char *create_params;
  int case_sensitive;
  int searchable;
  int unsigned_attr;  // -1: not applicable
  int min_scale;      // -1: not applicable
  int max_scale;
  int datetime_sub;  // -1: not applicable
  int radix;         // -1: not applicable
};
const std::vector<TypeRow> &service_type_rows();

}  // namespace kyvo
