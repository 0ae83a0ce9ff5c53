/*
 * Maps the service's column types to ODBC types and names through one static table. Lookups by
 * name scan the table, while lookups by type code go through info_for() and an index built from it
 * on first use. What is not recognised ends as ZSQL_OTHER or its row kOther, so callers get a
 * usable answer and no error. schema_column_zsql_type() walks a result schema to a column's type
 * name and passes that to the name lookup.
 */
#include "convert/server_types.h"

#include <json/json.h>
#include <sqlext.h>

#include <array>
#include <cstring>

namespace zodbc {

namespace {

// Row order matters only if a type code or service name occurs twice: the first row then wins in
// both kinds of lookup.
const ZSQLTypeInfo kTypes[] = {
    {ZSQL_STRING, "STRING", "string", SQL_WVARCHAR, true},
    {ZSQL_NUMERIC, "NUMERIC", "string", SQL_WVARCHAR, false},
    {ZSQL_BYTE, "BYTE", "byte", SQL_TINYINT, false},
    {ZSQL_SHORT, "SHORT", "short", SQL_SMALLINT, false},
    {ZSQL_INTEGER, "INTEGER", "integer", SQL_INTEGER, false},
    {ZSQL_LONG, "LONG", "long", SQL_BIGINT, false},
    {ZSQL_FLOAT, "FLOAT", "float", SQL_REAL, false},
    {ZSQL_DOUBLE, "DOUBLE", "double", SQL_DOUBLE, false},
    {ZSQL_DECIMAL, "DECIMAL", "decimal", SQL_DECIMAL, false},
    {ZSQL_BOOLEAN, "BOOLEAN", "boolean", SQL_WVARCHAR, false},
    {ZSQL_DATE, "DATE", "date", SQL_TYPE_DATE, false},
    {ZSQL_TIME, "TIME", "time", SQL_TYPE_TIME, false},
    {ZSQL_DATE_TIME, "DATE_TIME", "date_time", SQL_TYPE_TIMESTAMP, false},
    {ZSQL_OFFSET_TIME, "OFFSET_TIME", "offset_time", SQL_TYPE_TIME, false},
    {ZSQL_OFFSET_DATE_TIME, "OFFSET_DATE_TIME", "offset_date_time", SQL_TYPE_TIMESTAMP, false},
    {ZSQL_ZONED_DATE_TIME, "ZONED_DATE_TIME", "zoned_date_time", SQL_TYPE_TIMESTAMP, false},
    {ZSQL_INSTANT, "INSTANT", "instant", SQL_TYPE_TIMESTAMP, false},
    {ZSQL_PERIOD, "PERIOD", "string", SQL_WVARCHAR, false},
    {ZSQL_DURATION, "DURATION", "string", SQL_WVARCHAR, false},
    {ZSQL_BYTES, "BYTES", "string", SQL_WVARCHAR, true},
    {ZSQL_ARRAY, "ARRAY", "string", SQL_WVARCHAR, true},
    {ZSQL_LIST, "LIST", "string", SQL_WVARCHAR, true},
    {ZSQL_MAP, "MAP", "string", SQL_WVARCHAR, true},
    {ZSQL_JSON, "JSON", "string", SQL_WVARCHAR, true},
    {ZSQL_TYPE, "TYPE", "string", SQL_WVARCHAR, false},
    {ZSQL_IEXTERNALIZABLE, "IEXTERNALIZABLE", "string", SQL_WVARCHAR, false},
    {ZSQL_RESULT_SET, "RESULT_SET", "string", SQL_WVARCHAR, false},
    {ZSQL_STATUS_RESULT_SET, "STATUS_RESULT_SET", "string", SQL_WVARCHAR, false},
};

// Kept out of kTypes, so zsql_type_table() does not list it. Codes without a row are therefore
// described as SQL_WVARCHAR.
const ZSQLTypeInfo kOther = {ZSQL_OTHER, "", "string", SQL_WVARCHAR, false};

// Read-only member access: never adds the member the way operator[] on a non-const value does.
const Json::Value *member(const Json::Value &object, const char *key) {
  // find() accepts only an object or null, so other kinds are turned away here and a malformed
  // schema reads as a missing member.
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

// Does not fail: an unknown, negative or large code gets kOther, so callers may pass a raw integer
// and use the result directly.
const ZSQLTypeInfo &info_for(int type) {
  // Indexed by the type code, every one of which but ZSQL_OTHER is below 128: conversions ask
  // for every value they read. The first row of a code is the one a search would find.
  constexpr int kCodes = 128;
  // Built once, on the first call; the initialisation of a local static is thread-safe. Codes
  // without a row stay null.
  static const std::array<const ZSQLTypeInfo *, kCodes> index = [] {
    std::array<const ZSQLTypeInfo *, kCodes> out{};
    for (const ZSQLTypeInfo &row : kTypes) {
      if (row.type >= 0 && row.type < kCodes && out[static_cast<std::size_t>(row.type)] == nullptr)
        out[static_cast<std::size_t>(row.type)] = &row;
    }
    return out;
  }();
  if (type >= 0 && type < kCodes) {
    const ZSQLTypeInfo *row = index[static_cast<std::size_t>(type)];
    if (row != nullptr) return *row;
    return kOther;
  }
  // Reached only by codes outside 0 to 127, which the index does not cover.
  for (const ZSQLTypeInfo &row : kTypes) {
    if (row.type == type) return row;
  }
  return kOther;
}

}  // namespace

// count must not be null. The rows are static, so the pointer stays valid and must not be freed.
const ZSQLTypeInfo *zsql_type_table(std::size_t *count) {
  *count = sizeof(kTypes) / sizeof(kTypes[0]);
  return kTypes;
}

ZSQLType zsql_type_string_to_value(const char *name, std::size_t length) {
  if (name == nullptr) return ZSQL_OTHER;
  for (const ZSQLTypeInfo &row : kTypes) {
    // Comparing lengths first keeps memcmp within both texts, and name needs no terminator. The
    // match is exact, including case.
    if (std::strlen(row.service_name) == length && std::memcmp(row.service_name, name, length) == 0)
      return row.type;
  }
  return ZSQL_OTHER;
}

ZSQLType zsql_type_string_to_value(const std::string &name) {
  return zsql_type_string_to_value(name.data(), name.size());
}

SQLSMALLINT zsql_type_to_odbc_type(int type) {
  return info_for(type).odbc_type;
}

const char *zsql_type_to_sql_name(int type) {
  return info_for(type).reported_name;
}

bool zsql_type_unsized_is_long(int type) {
  return info_for(type).unsized_is_long;
}

// Follows columns[column - 1].dataType.type, with column counted from 1 as in ODBC. A step that is
// absent or of the wrong kind gives ZSQL_OTHER.
ZSQLType schema_column_zsql_type(const Json::Value &schema, int column) {
  // Must precede the subtraction below: column 0 would become -1 and wrap to a huge unsigned
  // index.
  if (column < 1) return ZSQL_OTHER;
  const Json::Value *columns = member(schema, "columns");
  if (columns == nullptr || !columns->isArray()) return ZSQL_OTHER;
  const auto index = static_cast<Json::ArrayIndex>(column - 1);
  if (index >= columns->size()) return ZSQL_OTHER;
  const Json::Value *data_type = member((*columns)[index], "dataType");
  if (data_type == nullptr) return ZSQL_OTHER;
  const Json::Value *type = member(*data_type, "type");
  const char *begin = nullptr;
  const char *end = nullptr;
  // getString() refuses anything but a string and yields pointers into the schema's own storage,
  // so no copy is made; they are used only for the lookup that follows.
  if (type == nullptr || !type->getString(&begin, &end)) return ZSQL_OTHER;
  return zsql_type_string_to_value(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace zodbc
