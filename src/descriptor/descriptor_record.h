#pragma once
// One descriptor record: a bound column or parameter, with the ODBC record fields and the two
// setters that derive related fields from a type code.

#include <sqlext.h>

#include <string>

namespace zodbc {

class DescriptorRecord {
 public:
  explicit DescriptorRecord(SQLSMALLINT number) : record_number(number) {}
  DescriptorRecord(const DescriptorRecord &) = default;
  DescriptorRecord &operator=(const DescriptorRecord &) = default;

  // Sets concise_type to the code and derives the verbose type (SQL_DATETIME for the datetime
  // and interval codes) and, for interval codes, datetime_interval_code. Works for C and SQL
  // type codes alike: both use the same numbers in those ranges.
  void set_value_type(SQLSMALLINT value_type);

  // Stores column size and decimal digits where the SQL type keeps them: length for character,
  // binary, datetime and interval types; precision for numerics; scale for exact numerics; the
  // seconds precision for types that carry seconds.
  void set_length_precision_scale(SQLSMALLINT sql_type, SQLULEN column_size,
                                  SQLSMALLINT decimal_digits);

  SQLSMALLINT record_number;
  SQLINTEGER auto_unique_value = 0;
  std::string label;
  std::string name;
  SQLSMALLINT unnamed = SQL_UNNAMED;
  SQLINTEGER case_sensitive = 0;
  SQLSMALLINT searchable = SQL_PRED_NONE;
  SQLINTEGER num_prec_radix = 0;
  std::string table_name;
  std::string schema_name;
  std::string catalog_name;
  std::string base_column_name;
  std::string base_table_name;
  // Zero until a binding or SQLSetDescField sets a type: no valid type code is 0 except
  // SQL_UNKNOWN_TYPE, which is exactly what an unset record is.
  SQLSMALLINT type = 0;
  SQLSMALLINT concise_type = 0;
  std::string type_name;
  SQLULEN length = 0;
  SQLLEN octet_length = 0;
  SQLSMALLINT unsigned_flag = 0;
  SQLSMALLINT scale = 0;
  SQLSMALLINT precision = 0;
  SQLSMALLINT datetime_interval_code = 0;
  SQLINTEGER datetime_interval_precision = 0;
  SQLSMALLINT fixed_prec_scale = 0;
  SQLSMALLINT nullable = SQL_NULLABLE;
  SQLSMALLINT updatable = SQL_ATTR_READONLY;
  std::string literal_prefix;
  std::string literal_suffix;
  std::string local_type_name;
  SQLPOINTER data_ptr = nullptr;
  SQLINTEGER display_size = 100;
  SQLSMALLINT parameter_type = 0;
  SQLLEN *indicator_ptr = nullptr;
  SQLLEN *octet_length_ptr = nullptr;
};

}  // namespace zodbc
