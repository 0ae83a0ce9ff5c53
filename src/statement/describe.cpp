#include "statement/describe.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "convert/server_types.h"
#include "driver/log.h"

namespace zodbc {

namespace {

// One reported quantity of a column: a fixed number, or the column's "size" or "scale" with a
// default for a missing member and a replacement for 0, then (value + add) * multiply.
struct Measure {
  enum Source { kFixed, kSize, kScale };
  Source source;
  long long base;     // the fixed value, or the default when the member is missing
  long long zero_to;  // what a size or scale of 0 becomes
  long long add;
  long long multiply;
  bool warn;  // a catch-all value: logged as unhandled
};

constexpr Measure fixed(long long v) {
  return {Measure::kFixed, v, 0, 0, 1, false};
}
constexpr Measure fixed_warn(long long v) {
  return {Measure::kFixed, v, 0, 0, 1, true};
}
constexpr Measure size(long long def, long long zero_to, long long add = 0, long long mul = 1) {
  return {Measure::kSize, def, zero_to, add, mul, false};
}
constexpr Measure scale(long long def, long long zero_to) {
  return {Measure::kScale, def, zero_to, 0, 1, false};
}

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
    {{SQL_TYPE_TIMESTAMP, 0, 0, 0}, fixed(23), fixed_warn(65536), fixed(3), fixed(23), 1},
    {{SQL_BIT, 0, 0, 0}, fixed(1), fixed(1), fixed(0), fixed(1), 1},
    {{SQL_TINYINT, 0, 0, 0}, fixed(3), fixed(1), fixed(0), fixed(4), 0},
    {{SQL_BIGINT, 0, 0, 0}, fixed(20), fixed(20), fixed(0), fixed(20), 0},
};

// Every type without a row of its own, binary types included.
const TypeRule kOtherRule = {{0, 0, 0, 0},  fixed_warn(65536), fixed_warn(65536),
                             fixed_warn(0), fixed_warn(50),    1};

const TypeRule &rule_for(SQLSMALLINT sql_type) {
  for (const TypeRule &rule : kTypeRules) {
    for (SQLSMALLINT t : rule.types) {
      if (t == 0) break;
      if (t == sql_type) return rule;
    }
  }
  return kOtherRule;
}

// Read-only member lookup (operator[] on a non-const value would add the member).
const Json::Value *member(const Json::Value &object, const char *key) {
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

// A non-negative integer member; null when missing or of another kind (taken as absent).
const Json::Value *integer_member(const Json::Value &object, const char *key) {
  const Json::Value *v = member(object, key);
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

SQLSMALLINT to_smallint(long long v) {
  return static_cast<SQLSMALLINT>(std::min(v, 32767LL));
}

const Json::Value &null_value() {
  static const Json::Value kNull;
  return kNull;
}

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

// Where an answer of SQLColAttributeW comes from.
enum class AttrSource {
  kSqlType,
  kColumnSize,
  kOctetLength,
  kPrecision,
  kScale,
  kDisplaySize,
  kUnsigned,
  kZero,
  kOne,
  kAutoUnique,
  kTypeName,
  kName,
};

struct AttrRule {
  SQLUSMALLINT field;
  AttrSource source;
};

const AttrRule kAttrRules[] = {
    {SQL_DESC_CONCISE_TYPE, AttrSource::kSqlType},
    {SQL_DESC_TYPE, AttrSource::kSqlType},
    {SQL_COLUMN_LENGTH, AttrSource::kColumnSize},
    {SQL_DESC_LENGTH, AttrSource::kColumnSize},
    {SQL_COLUMN_PRECISION, AttrSource::kColumnSize},
    {SQL_DESC_PRECISION, AttrSource::kPrecision},
    {SQL_DESC_OCTET_LENGTH, AttrSource::kOctetLength},
    {SQL_COLUMN_SCALE, AttrSource::kScale},
    {SQL_DESC_SCALE, AttrSource::kScale},
    {SQL_DESC_DISPLAY_SIZE, AttrSource::kDisplaySize},
    {SQL_DESC_UNSIGNED, AttrSource::kUnsigned},
    {SQL_DESC_FIXED_PREC_SCALE, AttrSource::kZero},
    {SQL_DESC_UPDATABLE, AttrSource::kOne},
    {SQL_DESC_AUTO_UNIQUE_VALUE, AttrSource::kAutoUnique},
    {SQL_DESC_TYPE_NAME, AttrSource::kTypeName},
    {SQL_DESC_LABEL, AttrSource::kName},
    {SQL_DESC_BASE_COLUMN_NAME, AttrSource::kName},
    {SQL_DESC_NAME, AttrSource::kName},
    {SQL_DESC_UNNAMED, AttrSource::kZero},
};

ColumnAttribute numeric(SQLLEN n) {
  ColumnAttribute a;
  a.kind = ColumnAttribute::kNumeric;
  a.number = n;
  return a;
}

ColumnAttribute text(std::string s) {
  ColumnAttribute a;
  a.kind = ColumnAttribute::kString;
  a.text = std::move(s);
  return a;
}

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
  if (rule == nullptr) return ColumnAttribute();

  switch (rule->source) {
    case AttrSource::kZero:
      return numeric(0);
    case AttrSource::kOne:
      return numeric(1);
    case AttrSource::kAutoUnique:
      TRACE("Can't determine if columns are auto-unique; responding SQL_FALSE");
      return numeric(SQL_FALSE);
    case AttrSource::kTypeName: {
      const char *name = zsql_type_to_sql_name(schema_column_zsql_type(schema, column));
      LOG("Type-name of column %u is \"%s\"", static_cast<unsigned>(column), name);
      return text(name);
    }
    case AttrSource::kName: {
      std::string name = schema_column_name(schema, column);
      LOG("Name of column %u is \"%s\"", static_cast<unsigned>(column), name.c_str());
      return text(std::move(name));
    }
    default:
      break;
  }
  const ColumnDescription d = describe_schema_column(schema, column);
  switch (rule->source) {
    case AttrSource::kSqlType:
      return numeric(d.sql_type);
    case AttrSource::kColumnSize:
      return numeric(static_cast<SQLLEN>(d.column_size));
    case AttrSource::kOctetLength:
      return numeric(d.octet_length);
    case AttrSource::kPrecision:
      return numeric(column_precision(d));
    case AttrSource::kScale:
      return numeric(d.scale);
    case AttrSource::kDisplaySize:
      return numeric(d.display_size);
    case AttrSource::kUnsigned:
      return numeric(d.unsigned_flag);
    default:
      return ColumnAttribute();  // not reached: every source is handled above
  }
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
