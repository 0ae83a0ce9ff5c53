/*
 * Holds the column descriptions that catalog results report to the application, and applies them
 * to the schema that comes back with a result. Each column table is wrapped in a CatalogLayout,
 * which travels with the SQL text to run() in catalog_exec.cpp; once the statement has a schema,
 * run() passes both to catalog_result_schema. Columns are paired by position and then confirmed by
 * name, so the entries of a table must stand in the order in which the matching SQL text selects
 * them. Only the description changes here, not the rows.
 */
#include "catalog/catalog_layouts.h"

#include <json/json.h>
#include <strings.h>

namespace zodbc {

namespace {

constexpr int kName = 128;     // catalog, schema, table, column and type names
constexpr int kRemarks = 254;  // remarks, defaults, conditions

constexpr CatalogColumn text(const char *name, bool nullable = true, int size = kName) {
  return {name, CatalogColumnType::kText, size, nullable};
}
// The size of 0 is a filler: data_type writes a size for text columns only.
constexpr CatalogColumn smallint(const char *name, bool nullable = true) {
  return {name, CatalogColumnType::kSmallint, 0, nullable};
}
constexpr CatalogColumn integer(const char *name, bool nullable = true) {
  return {name, CatalogColumnType::kInteger, 0, nullable};
}
// Passed as the nullable argument, so false is the value that marks a column as not null.
constexpr bool kNotNull = false;

// N is deduced from the array, so the count follows when a column is added to a table or removed
// from it; kTables gives 5.
template <std::size_t N>
constexpr CatalogLayout layout(const CatalogColumn (&columns)[N]) {
  return {columns, N};
}

// Every column is nullable, even TABLE_NAME. In ODBC the calls that list only catalogs, schemas or
// table types return null in the remaining columns.
const CatalogColumn kTables[] = {
    text("TABLE_CAT"),
    text("TABLE_SCHEM"),
    text("TABLE_NAME"),
    text("TABLE_TYPE"),
    text("REMARKS", true, kRemarks),
};

// IS_NULLABLE has size 3, enough for its longest value, "YES".
const CatalogColumn kColumns[] = {
    text("TABLE_CAT"),
    text("TABLE_SCHEM"),
    text("TABLE_NAME", kNotNull),
    text("COLUMN_NAME", kNotNull),
    smallint("DATA_TYPE", kNotNull),
    text("TYPE_NAME", kNotNull),
    integer("COLUMN_SIZE"),
    integer("BUFFER_LENGTH"),
    smallint("DECIMAL_DIGITS"),
    smallint("NUM_PREC_RADIX"),
    smallint("NULLABLE", kNotNull),
    text("REMARKS", true, kRemarks),
    text("COLUMN_DEF", true, kRemarks),
    smallint("SQL_DATA_TYPE", kNotNull),
    smallint("SQL_DATETIME_SUB"),
    integer("CHAR_OCTET_LENGTH"),
    integer("ORDINAL_POSITION", kNotNull),
    text("IS_NULLABLE", true, 3),
};

const CatalogColumn kPrimaryKeys[] = {
    text("TABLE_CAT"),
    text("TABLE_SCHEM"),
    text("TABLE_NAME", kNotNull),
    text("COLUMN_NAME", kNotNull),
    smallint("KEY_SEQ", kNotNull),
    text("PK_NAME"),
};

const CatalogColumn kForeignKeys[] = {
    text("PKTABLE_CAT"),
    text("PKTABLE_SCHEM"),
    text("PKTABLE_NAME", kNotNull),
    text("PKCOLUMN_NAME", kNotNull),
    text("FKTABLE_CAT"),
    text("FKTABLE_SCHEM"),
    text("FKTABLE_NAME", kNotNull),
    text("FKCOLUMN_NAME", kNotNull),
    smallint("KEY_SEQ", kNotNull),
    smallint("UPDATE_RULE"),
    smallint("DELETE_RULE"),
    text("FK_NAME"),
    text("PK_NAME"),
    smallint("DEFERRABILITY"),
};

// Many columns are nullable because ODBC lets this result contain a row about the table itself,
// which has no index name, column or position. ASC_OR_DESC holds a single letter, A or D.
const CatalogColumn kStatistics[] = {
    text("TABLE_CAT"),
    text("TABLE_SCHEM"),
    text("TABLE_NAME", kNotNull),
    smallint("NON_UNIQUE"),
    text("INDEX_QUALIFIER"),
    text("INDEX_NAME"),
    smallint("TYPE", kNotNull),
    smallint("ORDINAL_POSITION"),
    text("COLUMN_NAME"),
    text("ASC_OR_DESC", true, 1),
    integer("CARDINALITY"),
    integer("PAGES"),
    text("FILTER_CONDITION", true, kRemarks),
};

const CatalogColumn kTablePrivileges[] = {
    text("TABLE_CAT"),
    text("TABLE_SCHEM"),
    text("TABLE_NAME", kNotNull),
    text("GRANTOR"),
    text("GRANTEE", kNotNull),
    text("PRIVILEGE", kNotNull),
    text("IS_GRANTABLE", true, 3),
};

const CatalogColumn kColumnPrivileges[] = {
    text("TABLE_CAT"),
    text("TABLE_SCHEM"),
    text("TABLE_NAME", kNotNull),
    text("COLUMN_NAME", kNotNull),
    text("GRANTOR"),
    text("GRANTEE", kNotNull),
    text("PRIVILEGE", kNotNull),
    text("IS_GRANTABLE", true, 3),
};

const CatalogColumn kProcedures[] = {
    text("PROCEDURE_CAT"),           text("PROCEDURE_SCHEM"),      text("PROCEDURE_NAME", kNotNull),
    integer("NUM_INPUT_PARAMS"),     integer("NUM_OUTPUT_PARAMS"), integer("NUM_RESULT_SETS"),
    text("REMARKS", true, kRemarks), smallint("PROCEDURE_TYPE"),
};

// From DATA_TYPE on, the entries equal those of kColumns. COLUMN_TYPE comes before them, so each
// sits one position later: DATA_TYPE has index 4 there and 5 here.
const CatalogColumn kProcedureColumns[] = {
    text("PROCEDURE_CAT"),
    text("PROCEDURE_SCHEM"),
    text("PROCEDURE_NAME", kNotNull),
    text("COLUMN_NAME", kNotNull),
    smallint("COLUMN_TYPE", kNotNull),
    smallint("DATA_TYPE", kNotNull),
    text("TYPE_NAME", kNotNull),
    integer("COLUMN_SIZE"),
    integer("BUFFER_LENGTH"),
    smallint("DECIMAL_DIGITS"),
    smallint("NUM_PREC_RADIX"),
    smallint("NULLABLE", kNotNull),
    text("REMARKS", true, kRemarks),
    text("COLUMN_DEF", true, kRemarks),
    smallint("SQL_DATA_TYPE", kNotNull),
    smallint("SQL_DATETIME_SUB"),
    integer("CHAR_OCTET_LENGTH"),
    integer("ORDINAL_POSITION", kNotNull),
    text("IS_NULLABLE", true, 3),
};

const CatalogColumn kSpecialColumns[] = {
    smallint("SCOPE"),           text("COLUMN_NAME", kNotNull), smallint("DATA_TYPE", kNotNull),
    text("TYPE_NAME", kNotNull), integer("COLUMN_SIZE"),        integer("BUFFER_LENGTH"),
    smallint("DECIMAL_DIGITS"),  smallint("PSEUDO_COLUMN"),
};

// NUM_PREC_RADIX is an integer in this result but a smallint in kColumns and kProcedureColumns, so
// the entries cannot simply be copied across.
const CatalogColumn kTypeInfo[] = {
    text("TYPE_NAME", kNotNull),
    smallint("DATA_TYPE", kNotNull),
    integer("COLUMN_SIZE"),
    text("LITERAL_PREFIX"),
    text("LITERAL_SUFFIX"),
    text("CREATE_PARAMS"),
    smallint("NULLABLE", kNotNull),
    smallint("CASE_SENSITIVE", kNotNull),
    smallint("SEARCHABLE", kNotNull),
    smallint("UNSIGNED_ATTRIBUTE"),
    smallint("FIXED_PREC_SCALE", kNotNull),
    smallint("AUTO_UNIQUE_VALUE"),
    text("LOCAL_TYPE_NAME"),
    smallint("MINIMUM_SCALE"),
    smallint("MAXIMUM_SCALE"),
    smallint("SQL_DATA_TYPE", kNotNull),
    smallint("SQL_DATETIME_SUB"),
    integer("NUM_PREC_RADIX"),
    smallint("INTERVAL_PRECISION"),
};

// Builds a new object instead of editing the service's one, so no member of the old type, such as
// a precision, is left behind. IS_NULLABLE with size 3 becomes type STRING and size 3; the two
// number types carry no size.
Json::Value data_type(const CatalogColumn &c) {
  Json::Value out(Json::objectValue);
  switch (c.type) {
    case CatalogColumnType::kText:
      out["type"] = "STRING";
      out["size"] = c.size;
      break;
    case CatalogColumnType::kSmallint:
      out["type"] = "SHORT";
      break;
    case CatalogColumnType::kInteger:
      out["type"] = "INTEGER";
      break;
  }
  return out;
}

}  // namespace

const CatalogLayout kTablesLayout = layout(kTables);
const CatalogLayout kColumnsLayout = layout(kColumns);
const CatalogLayout kPrimaryKeysLayout = layout(kPrimaryKeys);
const CatalogLayout kForeignKeysLayout = layout(kForeignKeys);
const CatalogLayout kStatisticsLayout = layout(kStatistics);
const CatalogLayout kTablePrivilegesLayout = layout(kTablePrivileges);
const CatalogLayout kColumnPrivilegesLayout = layout(kColumnPrivileges);
const CatalogLayout kProceduresLayout = layout(kProcedures);
const CatalogLayout kProcedureColumnsLayout = layout(kProcedureColumns);
const CatalogLayout kSpecialColumnsLayout = layout(kSpecialColumns);
const CatalogLayout kTypeInfoLayout = layout(kTypeInfo);

Json::Value catalog_result_schema(const Json::Value &service_schema, const CatalogLayout &layout) {
  // The work is done on a copy, so the caller's schema stays as it was. A schema of an unexpected
  // shape is returned without any column being redescribed.
  Json::Value schema = service_schema;
  if (!schema.isObject()) return schema;
  Json::Value &columns = schema["columns"];
  if (!columns.isArray()) return schema;
  // Stops at the shorter of the two lists, so result columns beyond the layout keep the service's
  // description.
  for (Json::ArrayIndex i = 0; i < columns.size() && i < layout.count; ++i) {
    Json::Value &column = columns[i];
    const CatalogColumn &c = layout.columns[i];
    static constexpr char kName[] = "name";
    // find takes the start and end of the key, and the -1 leaves out the terminating zero: sizeof
    // is 5 for "name", the key has 4 characters. Unlike operator[], it adds nothing when the
    // member is missing. The isObject test comes first because find is not meant for arrays or
    // plain values.
    const Json::Value *name =
        column.isObject() ? column.find(kName, kName + sizeof kName - 1) : nullptr;
    // Case is ignored, so "column_name" at index 3 of SQLColumns matches COLUMN_NAME and becomes a
    // STRING of 128 that is not nullable. The name keeps the service's spelling. A column with
    // another name is skipped, so a changed column order does not put a wrong type on it.
    if (name == nullptr || !name->isString() || strcasecmp(name->asCString(), c.name) != 0)
      continue;
    column["dataType"] = data_type(c);
    column["nullable"] = c.nullable;
    for (const char *origin :
         {"baseColumnName", "baseTableName", "tableName", "schemaName", "catalogName"}) {
      // Drops the members that tie the column to a source table, so that a catalog column does not
      // report one as its origin. Removing a member that is not there does nothing.
      column.removeMember(origin);
    }
  }
  return schema;
}

}  // namespace zodbc
