#include "statement/describe.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "convert/server_types.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "info/type_info.h"

namespace zodbc {

namespace {

// One reported quantity of a column: a fixed number, or the column's "size" or "scale" with a
// default for a missing member and a replacement for 0, then (value + add) * multiply.
struct Measure {
  // kFixed ignores the "dataType" object; the other two name the member that evaluate reads.
  enum Source { kFixed, kSize, kScale };
  Source source;
  long long base;     // the fixed value, or the default when the member is missing
  long long zero_to;  // what a size or scale of 0 becomes
  // Added before the multiplication: a DECIMAL of size 10 has an octet length of (10 + 2) * 2 =
  // 24.
  long long add;
  long long multiply;
  bool warn;  // a catch-all value: logged as unhandled
};

// The zeros and the factor 1 are placeholders: evaluate returns a fixed base before it looks at
// them, so fixed(0) stays 0.
constexpr Measure fixed(long long v) {
  return {Measure::kFixed, v, 0, 0, 1, false};
}
constexpr Measure fixed_warn(long long v) {
  return {Measure::kFixed, v, 0, 0, 1, true};
}
// def and zero_to can differ: with size(50, 4001) a missing size gives 50, while an explicit 0
// gives 4001.
constexpr Measure size(long long def, long long zero_to, long long add = 0, long long mul = 1) {
  return {Measure::kSize, def, zero_to, add, mul, false};
}
// The zero replacement also applies to the default, so scale(0, 19) gives 19 for a missing scale
// as well as for 0.
constexpr Measure scale(long long def, long long zero_to) {
  return {Measure::kScale, def, zero_to, 0, 1, false};
}

// Rows are initialized by position, so the order of these members must match the order of the
// values in kTypeRules and kOtherRule.
struct TypeRule {
  SQLSMALLINT types[4];  // closed by 0 (no rule covers SQL_UNKNOWN_TYPE)
  Measure column_size;
  Measure octet_length;
  Measure scale;
  Measure display_size;
  SQLSMALLINT unsigned_flag;
};

const TypeRule kTypeRules[] = {
    {{SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, 0},
     size(2001, 2001),
     size(2001, 2001),
     fixed(0),
     size(50, 4001),
     1},
    {{SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, 0},
     size(2001, 2001),
     size(2001, 2001, 0, 2),
     fixed(0),
     size(50, 4001),
     1},
    {{SQL_NUMERIC, SQL_DECIMAL, 0, 0},
     size(19, 19),
     size(19, 19, 2, 2),
     scale(0, 19),
     size(19, 19, 2),
     0},
    {{SQL_INTEGER, 0, 0, 0}, fixed(10), fixed(4), fixed(0), fixed(11), 0},
    {{SQL_SMALLINT, 0, 0, 0}, fixed(5), fixed(2), fixed(0), fixed(6), 0},
    {{SQL_FLOAT, SQL_DOUBLE, 0, 0}, fixed(15), fixed(8), scale(0, 19), fixed(24), 0},
    {{SQL_REAL, 0, 0, 0}, fixed(7), fixed(4), fixed(0), fixed(14), 0},
    {{SQL_TYPE_DATE, 0, 0, 0}, fixed(10), fixed(6), fixed(0), fixed(10), 1},
    {{SQL_TYPE_TIME, 0, 0, 0}, fixed(8), fixed(6), fixed(3), fixed(8), 1},
    // The octets of TIMESTAMP_STRUCT, its C type.
    {{SQL_TYPE_TIMESTAMP, 0, 0, 0}, fixed(23), fixed(16), fixed(3), fixed(23), 1},
    {{SQL_BIT, 0, 0, 0}, fixed(1), fixed(1), fixed(0), fixed(1), 1},
    {{SQL_TINYINT, 0, 0, 0}, fixed(3), fixed(1), fixed(0), fixed(4), 0},
    // 19 digits; the octets of its C type (SQL_C_SBIGINT); a sign and 19 digits displayed.
    {{SQL_BIGINT, 0, 0, 0}, fixed(19), fixed(8), fixed(0), fixed(20), 0},
};

// Every type without a row of its own, binary types included.
const TypeRule kOtherRule = {{0, 0, 0, 0},  fixed_warn(65536), fixed_warn(65536),
                             fixed_warn(0), fixed_warn(50),    1};

// Returns a reference to the table entry itself, never a copy, because describe_type recognises
// the fallback by its address.
const TypeRule &rule_for(SQLSMALLINT sql_type) {
  for (const TypeRule &rule : kTypeRules) {
    for (SQLSMALLINT t : rule.types) {
      // Stops at the padding: SQL_UNKNOWN_TYPE is 0 and would otherwise match the first row's
      // closing 0 and be described as a character type.
      if (t == 0) break;
      if (t == sql_type) return rule;
    }
  }
  return kOtherRule;
}

// Read-only member lookup (operator[] on a non-const value would add the member).
const Json::Value *member(const Json::Value &object, const char *key) {
  // JsonCpp's find accepts only objects and null, so other kinds, such as an array or a string,
  // are turned away first.
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

// A non-negative integer member; null when missing or of another kind (taken as absent).
const Json::Value *integer_member(const Json::Value &object, const char *key) {
  const Json::Value *v = member(object, key);
  // The kind is tested before the conversion, which throws on a string. A whole number written as
  // 10.0 counts as integral; a negative one is treated as missing and so takes the rule's default.
  if (v == nullptr || !v->isIntegral() || v->asLargestInt() < 0) return nullptr;
  return v;
}

long long evaluate(const Measure &m, const Json::Value &data_type, bool *warned) {
  if (m.warn) *warned = true;
  if (m.source == Measure::kFixed) return m.base;
  const Json::Value *v = integer_member(data_type, m.source == Measure::kSize ? "size" : "scale");
  long long n = v == nullptr ? m.base : v->asLargestInt();
  if (n == 0) n = m.zero_to;
  return (n + m.add) * m.multiply;
}

// The line is a note about the driver, not about the data: written once per type and process,
// so that an application describing such a column in every query does not grow the log (at the
// default level) by a few lines per query.
void warn_unhandled_once(SQLSMALLINT sql_type) {
  static std::mutex *const lock = new std::mutex;  // never destroyed: describes may run at exit
  static std::set<SQLSMALLINT> *const warned = new std::set<SQLSMALLINT>;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(*lock);
    first = warned->insert(sql_type).second;
  }
  if (first) LOG_WARN("TODO:  Unhandled type!");
}

// Caps only the upper end, so 40000 becomes 32767 instead of wrapping to a negative number.
// Negative values do not reach it: the tables hold none and integer_member rejects them.
SQLSMALLINT to_smallint(long long v) {
  return static_cast<SQLSMALLINT>(std::min(v, 32767LL));
}

// The static object outlives the call, so callers can hold the reference like one into the schema.
const Json::Value &null_value() {
  static const Json::Value kNull;
  return kNull;
}

// Gives the shared null value for a malformed schema or a column out of range; member lookups on
// it then find nothing. Otherwise the reference points into the schema and is valid only while
// that is unchanged.
const Json::Value &column_object(const Json::Value &schema, int column) {
  const Json::Value *columns = member(schema, "columns");
  if (columns == nullptr || !columns->isArray() || column < 1 ||
      static_cast<Json::ArrayIndex>(column) > columns->size())
    return null_value();
  return (*columns)[static_cast<Json::ArrayIndex>(column - 1)];
}

}  // namespace

ColumnDescription describe_type(SQLSMALLINT sql_type, const Json::Value &data_type) {
  const TypeRule &rule = rule_for(sql_type);
  bool warned = false;  // a measure of this type is a catch-all value
  ColumnDescription d;
  d.sql_type = sql_type;
  d.column_size = static_cast<SQLULEN>(evaluate(rule.column_size, data_type, &warned));
  d.octet_length = static_cast<SQLLEN>(evaluate(rule.octet_length, data_type, &warned));
  d.scale = to_smallint(evaluate(rule.scale, data_type, &warned));
  d.display_size = static_cast<SQLLEN>(evaluate(rule.display_size, data_type, &warned));
  if (warned) warn_unhandled_once(sql_type);
  d.unsigned_flag = rule.unsigned_flag;
  d.unhandled_type = &rule == &kOtherRule;
  if (sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC) {
    // A missing or zero scale is reported as 10 digits here (SQL_DESC_SCALE says 19).
    const Json::Value *s = integer_member(data_type, "scale");
    d.decimal_digits =
        (s == nullptr || s->asLargestInt() == 0) ? 10 : to_smallint(s->asLargestInt());
  }
  return d;
}

ColumnDescription describe_schema_column(const Json::Value &schema, int column) {
  const int zsql = schema_column_zsql_type(schema, column);
  const Json::Value *data_type = member(column_object(schema, column), "dataType");
  const Json::Value &type = data_type ? *data_type : null_value();
  if (zsql_type_unsized_is_long(zsql) && integer_member(type, "size") == nullptr) {
    ColumnDescription d = describe_type(SQL_WLONGVARCHAR, type);
    d.column_size = kUnsizedTextChars;
    d.display_size = static_cast<SQLLEN>(kUnsizedTextChars);
    d.octet_length = static_cast<SQLLEN>(2 * kUnsizedTextChars);
    d.zsql_type = zsql;
    return d;
  }
  ColumnDescription d = describe_type(zsql_type_to_odbc_type(zsql), type);
  d.zsql_type = zsql;
  return d;
}

std::string schema_column_name(const Json::Value &schema, int column) {
  const Json::Value *name = member(column_object(schema, column), "name");
  if (name == nullptr || !name->isString()) return std::string();
  return name->asString();
}

namespace {

// A string member of the column object; "" when absent or not a string.
std::string column_text(const Json::Value &schema, int column, const char *key) {
  const Json::Value *v = member(column_object(schema, column), key);
  if (v == nullptr || !v->isString()) return std::string();
  return v->asString();
}

}  // namespace

SQLSMALLINT schema_column_nullable(const Json::Value &schema, int column) {
  const Json::Value *v = member(column_object(schema, column), "nullable");
  if (v == nullptr || !v->isBool()) return SQL_NULLABLE_UNKNOWN;
  return v->asBool() ? SQL_NULLABLE : SQL_NO_NULLS;
}

DescriptorRecord describe_column_record(const Json::Value &schema, int column) {
  DescriptorRecord rec(static_cast<SQLSMALLINT>(column));
  const ColumnDescription d = describe_schema_column(schema, column);
  rec.set_value_type(d.sql_type);
  rec.datetime_interval_code = datetime_subcode(d.sql_type);
  rec.length = d.column_size;
  rec.octet_length = d.octet_length;
  rec.precision = static_cast<SQLSMALLINT>(std::min<SQLLEN>(column_precision(d), 32767));
  rec.scale = d.scale;
  rec.display_size = static_cast<SQLINTEGER>(std::min<SQLLEN>(d.display_size, 0x7fffffff));
  rec.unsigned_flag = d.unsigned_flag;
  rec.fixed_prec_scale = SQL_FALSE;
  rec.auto_unique_value = SQL_FALSE;
  rec.updatable = SQL_ATTR_WRITE;
  rec.nullable = schema_column_nullable(schema, column);
  rec.name = schema_column_name(schema, column);
  rec.label = rec.name;
  rec.unnamed = rec.name.empty() ? SQL_UNNAMED : SQL_NAMED;
  // Where the column comes from, as far as the service says; "" where it does not (an
  // expression, or a service that does not tell).
  rec.base_column_name = column_text(schema, column, "baseColumnName");
  rec.base_table_name = column_text(schema, column, "baseTableName");
  rec.table_name = column_text(schema, column, "tableName");
  if (rec.table_name.empty()) rec.table_name = rec.base_table_name;
  rec.schema_name = column_text(schema, column, "schemaName");
  rec.catalog_name = column_text(schema, column, "catalogName");
  rec.type_name = zsql_type_to_sql_name(d.zsql_type);
  // The rest is the type's, as SQLGetTypeInfo lists it.
  const TypeInfoRow *type = find_type_info(rec.type_name.c_str(), d.sql_type);
  if (type != nullptr) {
    rec.case_sensitive = type->case_sensitive;
    rec.searchable = type->searchable;
    rec.num_prec_radix = type->num_prec_radix == kNotApplicable ? 0 : type->num_prec_radix;
    rec.literal_prefix = type->literal_prefix ? type->literal_prefix : "";
    rec.literal_suffix = type->literal_suffix ? type->literal_suffix : "";
    rec.local_type_name = type->type_name;
  } else {
    rec.case_sensitive = SQL_FALSE;
    rec.searchable = SQL_PRED_NONE;
    rec.num_prec_radix = 0;
  }
  return rec;
}

namespace {

// Where an answer of SQLColAttributeW comes from: a field of the column's IRD record.
using NumberField = SQLLEN (*)(const DescriptorRecord &);
using TextField = const std::string &(*)(const DescriptorRecord &);

struct AttrRule {
  SQLUSMALLINT field;
  NumberField number;  // null for a text answer
  TextField text;
};

template <auto Member>
SQLLEN num(const DescriptorRecord &r) {
  return static_cast<SQLLEN>(r.*Member);
}
template <auto Member>
const std::string &str(const DescriptorRecord &r) {
  return r.*Member;
}

#define ZNUM(member) num<&DescriptorRecord::member>, nullptr
#define ZSTR(member) nullptr, str<&DescriptorRecord::member>

// Every field of ODBC 3, and the ODBC 2 identifiers that differ from them (SQL_COLUMN_LENGTH and
// SQL_COLUMN_PRECISION are the column size, as ODBC 2 applications read them).
const AttrRule kAttrRules[] = {
    {SQL_DESC_AUTO_UNIQUE_VALUE, ZNUM(auto_unique_value)},
    {SQL_DESC_BASE_COLUMN_NAME, ZSTR(base_column_name)},
    {SQL_DESC_BASE_TABLE_NAME, ZSTR(base_table_name)},
    {SQL_DESC_CASE_SENSITIVE, ZNUM(case_sensitive)},
    {SQL_DESC_CATALOG_NAME, ZSTR(catalog_name)},
    {SQL_DESC_CONCISE_TYPE, ZNUM(concise_type)},
    {SQL_DESC_DISPLAY_SIZE, ZNUM(display_size)},
    {SQL_DESC_FIXED_PREC_SCALE, ZNUM(fixed_prec_scale)},
    {SQL_DESC_LABEL, ZSTR(label)},
    {SQL_DESC_LENGTH, ZNUM(length)},
    {SQL_DESC_LITERAL_PREFIX, ZSTR(literal_prefix)},
    {SQL_DESC_LITERAL_SUFFIX, ZSTR(literal_suffix)},
    {SQL_DESC_LOCAL_TYPE_NAME, ZSTR(local_type_name)},
    {SQL_DESC_NAME, ZSTR(name)},
    {SQL_DESC_NULLABLE, ZNUM(nullable)},
    {SQL_DESC_NUM_PREC_RADIX, ZNUM(num_prec_radix)},
    {SQL_DESC_OCTET_LENGTH, ZNUM(octet_length)},
    {SQL_DESC_PRECISION, ZNUM(precision)},
    {SQL_DESC_SCALE, ZNUM(scale)},
    {SQL_DESC_SCHEMA_NAME, ZSTR(schema_name)},
    {SQL_DESC_SEARCHABLE, ZNUM(searchable)},
    {SQL_DESC_TABLE_NAME, ZSTR(table_name)},
    {SQL_DESC_TYPE, ZNUM(type)},
    {SQL_DESC_TYPE_NAME, ZSTR(type_name)},
    {SQL_DESC_UNNAMED, ZNUM(unnamed)},
    {SQL_DESC_UNSIGNED, ZNUM(unsigned_flag)},
    {SQL_DESC_UPDATABLE, ZNUM(updatable)},
    {SQL_COLUMN_NAME, ZSTR(name)},
    {SQL_COLUMN_NULLABLE, ZNUM(nullable)},
    {SQL_COLUMN_LENGTH, ZNUM(length)},
    {SQL_COLUMN_PRECISION, ZNUM(length)},
    {SQL_COLUMN_SCALE, ZNUM(scale)},
};

#undef ZNUM
#undef ZSTR

}  // namespace

ColumnAttribute column_attribute(const Json::Value &schema, int column,
                                 SQLUSMALLINT field_identifier) {
  const AttrRule *rule = nullptr;
  for (const AttrRule &r : kAttrRules) {
    if (r.field == field_identifier) {
      rule = &r;
      break;
    }
  }
  ColumnAttribute a;
  if (rule == nullptr) return a;
  if (field_identifier == SQL_DESC_AUTO_UNIQUE_VALUE)
    TRACE("Can't determine if columns are auto-unique; responding SQL_FALSE");
  const DescriptorRecord rec = describe_column_record(schema, column);
  if (rule->number != nullptr) {
    a.kind = ColumnAttribute::kNumeric;
    a.number = rule->number(rec);
    return a;
  }
  a.kind = ColumnAttribute::kString;
  a.text = rule->text(rec);
  LOG("%s of column %u is \"%s\"", colattr_to_str(field_identifier), static_cast<unsigned>(column),
      a.text.c_str());
  return a;
}

SQLLEN column_precision(const ColumnDescription &d) {
  // Datetime types: the digits of the seconds' fraction; every other type: the column size
  // (characters of a character type, digits of a numeric one).
  switch (d.sql_type) {
    case SQL_TYPE_DATE:
      return 0;
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      return d.scale;
    default:
      return static_cast<SQLLEN>(std::min<SQLULEN>(d.column_size, 0x7fffffff));
  }
}

}  // namespace zodbc
