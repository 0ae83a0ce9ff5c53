#pragma once
// The data types the driver reports: one row per type name and SQL type. SQLGetTypeInfoW lists
// these rows, and SQLColAttributeW (and the IRD) answer a column's case sensitivity,
// searchability, radix, literal prefix and suffix and local type name from the row of the
// column's type, so that the two never disagree.

#include <sqltypes.h>

#include <cstddef>

namespace zodbc {

struct TypeInfoRow {
  const char *type_name;  // the service's name, as SQLColumns reports it

  SQLSMALLINT data_type;       // concise SQL type (ODBC 3 codes)
  SQLINTEGER column_size;      // the largest size of the type
  const char *literal_prefix;  // null: none (NULL in SQLGetTypeInfo, "" in SQLColAttribute)
  const char *literal_suffix;
  const char *create_params;  // null: none
  SQLSMALLINT case_sensitive;
  SQLSMALLINT searchable;          // SQL_PRED_NONE ... SQL_SEARCHABLE
  SQLSMALLINT unsigned_attribute;  // kNotApplicable for types that are not numbers
  SQLSMALLINT auto_unique_value;   // kNotApplicable for types that are not numbers
  SQLSMALLINT minimum_scale;       // kNotApplicable where a scale means nothing
  SQLSMALLINT maximum_scale;
  SQLSMALLINT num_prec_radix;  // kNotApplicable for types that are not numbers
};

// A column of SQLGetTypeInfo that is NULL for the type.
constexpr SQLSMALLINT kNotApplicable = -1;

// Every row, ordered by SQL type and, within one type, the closest match first (the order
// SQLGetTypeInfo returns them in).
const TypeInfoRow *type_info_rows(std::size_t *count);

// The row of a type name (compared without case: SQL_DESC_TYPE_NAME reports it in lower case)
// and SQL type; null when the driver has none.
const TypeInfoRow *find_type_info(const char *type_name, SQLSMALLINT data_type);

// The ODBC 3 code of an ODBC 2 datetime code (SQL_DATE 9, SQL_TIME 10, SQL_TIMESTAMP 11); any
// other code is returned as it is.
SQLSMALLINT odbc3_type_code(SQLSMALLINT data_type);
// The ODBC 2 code of an ODBC 3 datetime code (91, 92, 93); any other code as it is.
SQLSMALLINT odbc2_type_code(SQLSMALLINT data_type);

// The verbose type (SQL_DATETIME for the datetime types) and the datetime subcode (0 for the
// other types) of a concise type.
SQLSMALLINT verbose_type_code(SQLSMALLINT data_type);
SQLSMALLINT datetime_subcode(SQLSMALLINT data_type);

}  // namespace zodbc
