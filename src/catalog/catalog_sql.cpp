#include "catalog/catalog_sql.h"

#include <sql.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "catalog/catalog_quote.h"
#include "info/type_info.h"

namespace zodbc {

namespace {

// The select lists of the longer texts put eight blanks after each comma.
constexpr const char *kItemSeparator = ",        ";

// The order of the items is the order of the result columns. ODBC applications commonly bind these
// by number, so an item must not be moved or inserted in the middle.
std::string select_list(std::initializer_list<const char *> items) {
  std::string out;
  for (const char *item : items) {
    if (!out.empty()) out.append(kItemSeparator);
    out.append(item);
  }
  return out;
}

// " WHERE c1 AND c2 ..." or "" without conditions.
std::string where_clause(const std::vector<std::string> &conditions) {
  std::string out;
  for (const std::string &c : conditions) {
    // An empty out marks the first condition, so callers can push conditions in any combination
    // without tracking which one comes first.
    out.append(out.empty() ? " WHERE " : " AND ").append(c);
  }
  return out;
}

// A name that restricts: present, not empty, and not the pattern that matches everything.
bool restricts(const CatalogArg &arg) {
  // The emptiness test must come first: it also covers an absent argument, which may not be
  // dereferenced.
  return !arg_empty(arg) && *arg != "%";
}

// A search pattern that restricts: a null pointer means no restriction, but an empty pattern
// matches only the empty name (so nothing), as ODBC defines patterns.
bool pattern_restricts(const CatalogArg &arg) {
  return arg && *arg != "%";
}

// "schema." when a schema is given, then the table: the name argument of a SHOW command.
std::string qualified_show_name(const CatalogArg &schema, const CatalogArg &table) {
  // Schema PUBLIC and table my table give PUBLIC."my table". The two parts are quoted separately,
  // because quoting the joined text would make the dot part of one name. Backslash escapes are not
  // removed here; columns_sql() does that itself before it calls show_name().
  std::string out;
  if (!arg_empty(schema)) out.append(show_name(*schema)).append(".");
  return out.append(show_name(arg_text(table)));
}

// The column tests of SQLColumnsW: "NAME ", the comparison, " '", the value, "'".
std::string column_condition(const char *column, const char *compare, const std::string &value) {
  // compare already has a blank on both sides, so the text gets two: TABLE_NAME  LIKE  'T%'.
  return std::string(column) + " " + compare + " '" + sql_literal_body(value) + "'";
}

// The text is complete, with the SHOW command closed, so a WHERE clause can follow directly. Like
// the other base texts it is a function-local static: built on the first call, with initialization
// that C++ makes thread-safe, and returned by const reference, so a caller has to copy it before
// appending.
const std::string &tables_base() {
  static const std::string text =
      "SELECT NULL AS TABLE_CAT, schema_name AS TABLE_SCHEM, name AS TABLE_NAME, "
      "com.zorvel.zsql.fn.Uppercase(type) AS TABLE_TYPE, description AS REMARKS FROM (SHOW TABLES)";
  return text;
}

// Ends inside the open parenthesis, after a blank: columns_sql() must append either ALL or a name,
// and then the closing parenthesis.
const std::string &columns_base() {
  static const std::string text =
      "SELECT " +
      select_list({"NULL as TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
                   "column_name as COLUMN_NAME", "odbc_data_type as DATA_TYPE",
                   "odbc_type_name as TYPE_NAME", "odbc_column_size as COLUMN_SIZE",
                   "odbc_buffer_length as BUFFER_LENGTH", "scale as DECIMAL_DIGITS",
                   "odbc_radix as NUM_PREC_RADIX", "nullable as NULLABLE", "description as REMARKS",
                   "default_value as COLUMN_DEF", "odbc_sql_data_type as SQL_DATA_TYPE",
                   "odbc_sql_date_time_sub_type as SQL_DATETIME_SUB",
                   "octet_length as CHAR_OCTET_LENGTH", "ordinal as ORDINAL_POSITION",
                   "is_nullable as IS_NULLABLE"}) +
      " FROM (SHOW TABLE ";
  return text;
}

// Left open after the blank; primary_keys_sql() supplies the table name and the closing
// parenthesis.
const std::string &primary_keys_base() {
  static const std::string text =
      "SELECT " +
      select_list({"NULL AS TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
                   "column_name as COLUMN_NAME", "ordinal as KEY_SEQ", "name as PK_NAME"}) +
      " FROM (SHOW KEYS ";
  return text;
}

// Unlike the other open texts this one ends without a blank, because the table name is optional.
// foreign_keys_sql() adds the blank together with the name.
const std::string &foreign_keys_base() {
  static const std::string text =
      "SELECT " +
      select_list({"null as PKTABLE_CAT", "primary_schema_name as PKTABLE_SCHEM",
                   "primary_table_name as PKTABLE_NAME", "primary_column_name as PKCOLUMN_NAME",
                   "null as FKTABLE_CAT", "foreign_schema_name as FKTABLE_SCHEM",
                   "foreign_table_name as FKTABLE_NAME", "foreign_column_name as FKCOLUMN_NAME",
                   "ordinal as KEY_SEQ", "update_rule as UPDATE_RULE", "delete_rule as DELETE_RULE",
                   "foreign_name as FK_NAME", "primary_name as PK_NAME",
                   "deferrability as DEFERRABILITY"}) +
      " FROM (SHOW FOREIGN KEYS";
  return text;
}

// Left open like primary_keys_base(), and finished the same way by statistics_sql().
const std::string &statistics_base() {
  static const std::string text =
      "SELECT " +
      select_list({"NULL AS TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
                   "non_unique as NON_UNIQUE", "index_qualifier as INDEX_QUALIFIER",
                   "index_name as INDEX_NAME", "type as TYPE", "ordinal as ORDINAL_POSITION",
                   "column_name as COLUMN_NAME", "asc_or_desc as ASC_OR_DESC",
                   "cardinality as CARDINALITY", "pages as PAGES",
                   "filter_condition as FILTER_CONDITION"}) +
      " FROM (SHOW STATISTICS ";
  return text;
}

// ODBC's layout: the service's "type" (SELECT, ...) is the privilege, its "privilege" whether
// the privilege is grantable.
const std::string &table_privileges_base() {
  static const std::string text =
      "SELECT " +
      select_list({"NULL as TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
                   "grantor as GRANTOR", "grantee as GRANTEE", "type as PRIVILEGE",
                   "privilege as IS_GRANTABLE"}) +
      " FROM (SHOW PRIVILEGES)";
  return text;
}

const std::string &column_privileges_base() {
  static const std::string text =
      "SELECT " +
      select_list({"NULL as TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
                   "column_name as COLUMN_NAME", "grantor as GRANTOR", "grantee as GRANTEE",
                   "type as PRIVILEGE", "privilege as IS_GRANTABLE"}) +
      " FROM (SHOW PRIVILEGES ";
  return text;
}

}  // namespace

// The blanks are part of the text, so a column name and a literal can be joined to it directly.
const char *compare_text(bool metadata_id) {
  return metadata_id ? " = " : " LIKE ";
}

std::string tables_sql(const CatalogArg &catalog, const CatalogArg &schema, const CatalogArg &table,
                       const CatalogArg &table_type, bool metadata_id) {
  const bool no_schema = arg_empty(schema);
  const bool no_table = arg_empty(table);
  if (catalog && *catalog == "%" && no_schema && no_table) {
    return "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, "
           "NULL AS TABLE_TYPE, NULL AS REMARKS WHERE FALSE";
  }
  if (arg_empty(catalog) && schema && *schema == "%" && no_table) {
    return "SELECT NULL AS TABLE_CAT, name AS TABLE_SCHEM, NULL AS TABLE_NAME, "
           "NULL AS TABLE_TYPE, NULL AS REMARKS FROM (SHOW SCHEMAS)";
  }
  if (arg_empty(catalog) && no_schema && no_table && table_type && *table_type == "%") {
    return "select * from (table (TABLE_CAT string, TABLE_SCHEM string, TABLE_NAME string, "
           "TABLE_TYPE string, REMARKS string) values (NULL, NULL, NULL, 'TABLE', NULL))";
  }

  const char *compare = compare_text(metadata_id);
  std::vector<std::string> conditions;
  // No table has a catalog, so an empty catalog (the tables without one) restricts nothing.
  if (restricts(catalog)) conditions.push_back("TABLE_CAT" + (compare + sql_literal(*catalog)));
  if (pattern_restricts(schema))
    conditions.push_back("TABLE_SCHEM" + (compare + sql_literal(*schema)));
  if (pattern_restricts(table))
    conditions.push_back("TABLE_NAME" + (compare + sql_literal(*table)));
  if (restricts(table_type)) {
    const std::string types = table_type_list(*table_type);
    if (!types.empty()) conditions.push_back("TABLE_TYPE IN (" + types + ")");
  }
  return tables_base() + where_clause(conditions);
}

std::string columns_sql(const CatalogArg &schema, const CatalogArg &table, const CatalogArg &column,
                        bool metadata_id) {
  const std::string &s = arg_text(schema);
  const std::string &t = arg_text(table);
  const char *compare = compare_text(metadata_id);
  std::string sql = columns_base();
  std::vector<std::string> conditions;
  // '%' is the only pattern character looked at; '_' is far more often part of a name. Without
  // a table there is no one table to show, so every table is read and filtered; so it is for an
  // empty pattern, which matches only the empty name.
  const bool one_table = table && !t.empty() && t.find('%') == std::string::npos &&
                         s.find('%') == std::string::npos && !(schema && s.empty());
  if (!one_table) {
    sql.append("ALL)");
    if (schema) conditions.push_back(column_condition("TABLE_SCHEM", compare, s));
    if (table) conditions.push_back(column_condition("TABLE_NAME", compare, t));
  } else {
    if (!s.empty()) sql.append(show_name(unescape_pattern(s)));
    sql.append(".").append(show_name(unescape_pattern(t))).append(")");
  }
  if (column) conditions.push_back(column_condition("COLUMN_NAME", compare, *column));
  return sql + where_clause(conditions) + ";";
}

std::string primary_keys_sql(const CatalogArg &schema, const CatalogArg &table) {
  return primary_keys_base() + qualified_show_name(schema, table) + ");";
}

std::string foreign_keys_sql(const CatalogArg &pk_schema, const CatalogArg &pk_table,
                             const CatalogArg &fk_schema, const CatalogArg &fk_table) {
  std::string sql = foreign_keys_base();
  // Presence decides here, not emptiness. Without a primary-key table its schema is ignored too
  // and the command covers all foreign keys: with only the foreign-key table ORDERS the text ends
  // in (SHOW FOREIGN KEYS) WHERE foreign_table_name='ORDERS';
  if (pk_table) sql.append(" ").append(qualified_show_name(pk_schema, pk_table));
  sql.append(")");
  std::vector<std::string> conditions;
  // These tests are plain equality on the service's own column names, so '%' and '_' in the
  // arguments have no special meaning.
  if (fk_table) conditions.push_back("foreign_table_name=" + sql_literal(*fk_table));
  // Without it a table of the same name in another schema would answer too.
  if (!arg_empty(fk_schema)) conditions.push_back("foreign_schema_name=" + sql_literal(*fk_schema));
  return sql + where_clause(conditions) + ";";
}

std::string statistics_sql(const CatalogArg &schema, const CatalogArg &table) {
  return statistics_base() + qualified_show_name(schema, table) + ");";
}

std::string table_privileges_sql(const CatalogArg &schema, const CatalogArg &table,
                                 bool metadata_id) {
  // SHOW PRIVILEGES without a name lists the privileges of every table; the rows of other
  // tables are filtered out here, on the service's own column names.
  const char *compare = compare_text(metadata_id);
  std::vector<std::string> conditions;
  if (pattern_restricts(schema))
    conditions.push_back("schema_name" + (compare + sql_literal(*schema)));
  if (pattern_restricts(table))
    conditions.push_back("table_name" + (compare + sql_literal(*table)));
  return table_privileges_base() + where_clause(conditions) + ";";
}

std::string column_privileges_sql(const CatalogArg &schema, const CatalogArg &table,
                                  const CatalogArg &column, bool metadata_id) {
  // SHOW PRIVILEGES of a table lists its columns in every schema that has such a table. The
  // schema is a plain name, the column a pattern.
  std::vector<std::string> conditions;
  if (!arg_empty(schema)) conditions.push_back("schema_name = " + sql_literal(*schema));
  if (pattern_restricts(column)) {
    conditions.push_back("column_name" + (compare_text(metadata_id) + sql_literal(*column)));
  }
  return column_privileges_base() + show_name(arg_text(table)) + ")" + where_clause(conditions) +
         ";";
}

std::string procedures_sql() {
  // No SHOW command lists procedures: the inline table only gives the result its columns.
  return "select * from (table (PROCEDURE_CAT string, PROCEDURE_SCHEM string, "
         "PROCEDURE_NAME string, NUM_INPUT_PARAMS string, NUM_OUTPUT_PARAMS string, "
         "NUM_RESULT_SETS string, REMARKS string, PROCEDURE_TYPE string) values "
         "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'PROCEDURE')) WHERE FALSE;";
}

std::string special_columns_sql() {
  // The service has no row identifiers or version columns: an empty result with ODBC's columns.
  return "select * from (table (SCOPE smallint, COLUMN_NAME string, DATA_TYPE smallint, "
         "TYPE_NAME string, COLUMN_SIZE integer, BUFFER_LENGTH integer, DECIMAL_DIGITS "
         "smallint, PSEUDO_COLUMN smallint) values "
         "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)) WHERE FALSE;";
}

std::string procedure_columns_sql() {
  // No procedures (see procedures_sql), so no procedure columns either.
  return "select * from (table (PROCEDURE_CAT string, PROCEDURE_SCHEM string, "
         "PROCEDURE_NAME string, COLUMN_NAME string, COLUMN_TYPE smallint, DATA_TYPE smallint, "
         "TYPE_NAME string, COLUMN_SIZE integer, BUFFER_LENGTH integer, DECIMAL_DIGITS "
         "smallint, NUM_PREC_RADIX smallint, NULLABLE smallint, REMARKS string, COLUMN_DEF "
         "string, SQL_DATA_TYPE smallint, SQL_DATETIME_SUB smallint, CHAR_OCTET_LENGTH integer, "
         "ORDINAL_POSITION integer, IS_NULLABLE string) values (NULL, NULL, NULL, NULL, NULL, "
         "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)) "
         "WHERE FALSE;";
}

namespace {

std::string text_literal(const char *text) {
  return text == nullptr ? "NULL" : sql_literal(text);
}

std::string number_literal(long long n, bool applies = true) {
  return applies ? std::to_string(n) : "NULL";
}

// One row of SQLGetTypeInfo, in the order of its columns.
std::string type_info_values(const TypeInfoRow &row, bool odbc2) {
  const SQLSMALLINT subcode = datetime_subcode(row.data_type);
  const std::string items[] = {
      text_literal(row.type_name),
      number_literal(odbc2 ? odbc2_type_code(row.data_type) : row.data_type),
      number_literal(row.column_size),
      text_literal(row.literal_prefix),
      text_literal(row.literal_suffix),
      text_literal(row.create_params),
      number_literal(SQL_NULLABLE),
      number_literal(row.case_sensitive),
      number_literal(row.searchable),
      number_literal(row.unsigned_attribute, row.unsigned_attribute != kNotApplicable),
      number_literal(SQL_FALSE),
      number_literal(row.auto_unique_value, row.auto_unique_value != kNotApplicable),
      text_literal(row.type_name),
      number_literal(row.minimum_scale, row.minimum_scale != kNotApplicable),
      number_literal(row.maximum_scale, row.maximum_scale != kNotApplicable),
      number_literal(verbose_type_code(row.data_type)),
      number_literal(subcode, subcode != 0),
      number_literal(row.num_prec_radix, row.num_prec_radix != kNotApplicable),
      "NULL",  // INTERVAL_PRECISION: no interval types
  };
  std::string out = "(";
  for (const std::string &item : items) {
    if (out.size() > 1) out.append(", ");
    out.append(item);
  }
  return out + ")";
}

}  // namespace

std::string type_info_sql(SQLSMALLINT data_type, bool odbc2) {
  // The driver's own type table: the types and names its result columns are described with.
  std::string values;
  std::size_t count = 0;
  const TypeInfoRow *rows = type_info_rows(&count);
  const SQLSMALLINT wanted = odbc3_type_code(data_type);
  for (std::size_t i = 0; i < count; ++i) {
    if (data_type != SQL_ALL_TYPES && rows[i].data_type != wanted) continue;
    if (!values.empty()) values.append(", ");
    values.append(type_info_values(rows[i], odbc2));
  }
  std::string sql =
      "select * from (table (TYPE_NAME string, DATA_TYPE smallint, COLUMN_SIZE integer, "
      "LITERAL_PREFIX string, LITERAL_SUFFIX string, CREATE_PARAMS string, NULLABLE smallint, "
      "CASE_SENSITIVE smallint, SEARCHABLE smallint, UNSIGNED_ATTRIBUTE smallint, "
      "FIXED_PREC_SCALE smallint, AUTO_UNIQUE_VALUE smallint, LOCAL_TYPE_NAME string, "
      "MINIMUM_SCALE smallint, MAXIMUM_SCALE smallint, SQL_DATA_TYPE smallint, "
      "SQL_DATETIME_SUB smallint, NUM_PREC_RADIX integer, INTERVAL_PRECISION smallint) values ";
  if (values.empty()) {
    // A type the driver does not have: ODBC's columns and no rows.
    sql.append(
        "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL)) WHERE FALSE");
  } else {
    sql.append(values).append(")");
  }
  return sql;
}

}  // namespace zodbc
