// The describe rules (column size, octet length, scale, display size, unsigned, decimal digits)
// and the SQLColAttributeW answers, read from result schemas.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlext.h>

#include <string>

#include "convert/server_types.h"
#include "info/type_info.h"
#include "statement/describe.h"
#include "support/log_capture.h"

namespace {

Json::Value parse(const std::string &text) {
  Json::Value v;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, v)) << text;
  return v;
}

// One row of expected results: sql_type and data_type go into describe_type, and the other fields
// are compared with the description that comes back.
struct DescribeCase {
  SQLSMALLINT sql_type;
  const char *data_type;  // the "dataType" object
  SQLULEN column_size;
  SQLLEN octet_length;
  SQLSMALLINT scale;
  SQLLEN display_size;
  SQLSMALLINT unsigned_flag;
  SQLSMALLINT decimal_digits;
  // True for the rows with the catch-all octet length of 65536. The timestamp row sets it too, so
  // the test takes that type out again before it compares unhandled_type.
  bool unhandled;
};

const DescribeCase kDescribeCases[] = {
    // character types: size given, missing and 0; wide types double the octet length
    {SQL_VARCHAR, R"({"type":"X","size":40})", 40, 40, 0, 40, 1, 0, false},
    {SQL_WVARCHAR, R"({"type":"STRING","size":40})", 40, 80, 0, 40, 1, 0, false},
    {SQL_CHAR, R"({"type":"X"})", 2001, 2001, 0, 50, 1, 0, false},
    {SQL_WCHAR, R"({"type":"X"})", 2001, 4002, 0, 50, 1, 0, false},
    {SQL_LONGVARCHAR, R"({"type":"X","size":0})", 2001, 2001, 0, 4001, 1, 0, false},
    {SQL_WLONGVARCHAR, R"({"type":"X","size":0})", 2001, 4002, 0, 4001, 1, 0, false},
    // a size that is not a non-negative integer is taken as missing
    {SQL_WVARCHAR, R"({"type":"STRING","size":"40"})", 2001, 4002, 0, 50, 1, 0, false},
    {SQL_WVARCHAR, R"({"type":"STRING","size":-3})", 2001, 4002, 0, 50, 1, 0, false},
    // exact numerics: scale 0 or missing is 19 for SQL_DESC_SCALE and 10 decimal digits
    {SQL_DECIMAL, R"({"type":"DECIMAL","size":12,"scale":4})", 12, 28, 4, 14, 0, 4, false},
    {SQL_DECIMAL, R"({"type":"DECIMAL","size":12,"scale":0})", 12, 28, 19, 14, 0, 10, false},
    {SQL_NUMERIC, R"({"type":"X"})", 19, 42, 19, 21, 0, 10, false},
    {SQL_NUMERIC, R"({"type":"X","size":0})", 19, 42, 19, 21, 0, 10, false},
    // fixed-size types ignore size and scale
    {SQL_INTEGER, R"({"type":"INTEGER","size":99})", 10, 4, 0, 11, 0, 0, false},
    {SQL_SMALLINT, R"({"type":"SHORT"})", 5, 2, 0, 6, 0, 0, false},
    {SQL_TINYINT, R"({"type":"BYTE"})", 3, 1, 0, 4, 0, 0, false},
    {SQL_BIGINT, R"({"type":"LONG"})", 19, 8, 0, 20, 0, 0, false},
    {SQL_BIT, R"({"type":"X"})", 1, 1, 0, 1, 1, 0, false},
    {SQL_REAL, R"({"type":"FLOAT","scale":3})", 7, 4, 0, 14, 0, 0, false},
    {SQL_DOUBLE, R"({"type":"DOUBLE"})", 15, 8, 19, 24, 0, 0, false},
    {SQL_FLOAT, R"({"type":"X","scale":2})", 15, 8, 2, 24, 0, 0, false},
    {SQL_TYPE_DATE, R"({"type":"DATE"})", 10, 6, 0, 10, 1, 0, false},
    {SQL_TYPE_TIME, R"({"type":"TIME"})", 8, 6, 3, 8, 1, 0, false},
    // timestamps: not numeric, so no decimal digits; the octets of TIMESTAMP_STRUCT
    {SQL_TYPE_TIMESTAMP, R"({"type":"DATE_TIME"})", 23, 16, 3, 23, 1, 0, false},
    // anything else
    {SQL_BINARY, R"({"type":"X","size":8})", 65536, 65536, 0, 50, 1, 0, true},
    {SQL_GUID, R"({})", 65536, 65536, 0, 50, 1, 0, true},
};

TEST(DescribeRules, TableOfTypes) {
  for (const DescribeCase &c : kDescribeCases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.sql_type) + " " + c.data_type);
    // The SQL type is an argument of its own, so rows whose JSON type is just "X" still get the
    // rules of their sql_type.
    const zodbc::ColumnDescription d = zodbc::describe_type(c.sql_type, parse(c.data_type));
    EXPECT_EQ(d.sql_type, c.sql_type);
    EXPECT_EQ(d.column_size, c.column_size);
    EXPECT_EQ(d.octet_length, c.octet_length);
    EXPECT_EQ(d.scale, c.scale);
    EXPECT_EQ(d.display_size, c.display_size);
    EXPECT_EQ(d.unsigned_flag, c.unsigned_flag);
    EXPECT_EQ(d.decimal_digits, c.decimal_digits);
    // only the catch-all row is "unhandled"; timestamps warn for one value but have a row
    EXPECT_EQ(d.unhandled_type, c.unhandled && c.sql_type != SQL_TYPE_TIMESTAMP);
  }
}

// The catch-all warning is about the driver, not the data: a type without rules of its own,
// described again and again, writes it once, so that the log does not grow with every query.
TEST(DescribeRules, TheCatchAllLineIsWrittenOncePerType) {
  ztest::LogCapture log;
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(zodbc::describe_type(SQL_LONGVARBINARY, parse("{}")).unhandled_type);
  }
  EXPECT_EQ(log.count("TODO:  Unhandled type!"), 1u) << log.text();
}

TEST(DescribeRules, LargeSizesDoNotWrap) {
  const zodbc::ColumnDescription d =
      zodbc::describe_type(SQL_WVARCHAR, parse(R"({"type":"STRING","size":2147483647})"));
  EXPECT_EQ(d.column_size, 2147483647u);
  // 2 * 2147483647 = 4294967294 does not fit a signed 32-bit integer, where it would read as -2.
  EXPECT_EQ(d.octet_length, 4294967294LL);
  // 99999 cut to 16 bits is 34463, which as a signed SQLSMALLINT is -31073; clamping gives the
  // largest value instead.
  const zodbc::ColumnDescription n =
      zodbc::describe_type(SQL_DECIMAL, parse(R"({"type":"DECIMAL","size":38,"scale":99999})"));
  EXPECT_EQ(n.scale, 32767);  // SQLSMALLINT fields saturate instead of wrapping negative
}

// Both tests that use this schema address its columns by position counted from 1, so inserting or
// reordering one shifts their expectations. The fourth column has no dataType and the fifth no
// name, which reaches the fallbacks.
const char *kSchema = R"({"columns":[
  {"name":"id","dataType":{"type":"INTEGER"}},
  {"name":"price","dataType":{"type":"DECIMAL","size":12,"scale":4}},
  {"name":"label","dataType":{"type":"STRING","size":40}},
  {"name":"odd"},
  {"dataType":{"type":"DATE_TIME"}}]})";

TEST(DescribeRules, SchemaColumnsMapServiceTypes) {
  const Json::Value schema = parse(kSchema);
  EXPECT_EQ(zodbc::describe_schema_column(schema, 1).sql_type, SQL_INTEGER);
  EXPECT_EQ(zodbc::describe_schema_column(schema, 2).decimal_digits, 4);
  EXPECT_EQ(zodbc::describe_schema_column(schema, 3).octet_length, 80);
  // text the service gives no size for is long text, whatever the type's length rule says;
  // sized text, and a type that is not text, keep their rules
  const Json::Value unsized = parse(R"({"columns":[
    {"name":"a","dataType":{"type":"STRING"}},
    {"name":"b","dataType":{"type":"JSON","size":"x"}},
    {"name":"c","dataType":{"type":"STRING","size":0}},
    {"name":"d","dataType":{"type":"BOOLEAN"}},
    {"name":"e","dataType":{"type":"NUMERIC"}}]})");
  for (int column : {1, 2}) {
    const zodbc::ColumnDescription d = zodbc::describe_schema_column(unsized, column);
    EXPECT_EQ(d.sql_type, SQL_WLONGVARCHAR) << column;
    EXPECT_EQ(d.column_size, zodbc::kUnsizedTextChars) << column;
    EXPECT_EQ(d.display_size, 1073741823) << column;
    EXPECT_EQ(d.octet_length, 2147483646) << column;
  }
  EXPECT_EQ(zodbc::describe_schema_column(unsized, 3).sql_type, SQL_WVARCHAR);
  EXPECT_EQ(zodbc::describe_schema_column(unsized, 4).sql_type, SQL_WVARCHAR);
  EXPECT_EQ(zodbc::describe_schema_column(unsized, 5).sql_type, SQL_WVARCHAR);
  EXPECT_EQ(zodbc::column_attribute(unsized, 1, SQL_DESC_CONCISE_TYPE).number, SQL_WLONGVARCHAR);
  EXPECT_EQ(zodbc::column_attribute(unsized, 1, SQL_DESC_LENGTH).number, 1073741823);

  // a column without a type reports as the service's catch-all (wide text)
  const zodbc::ColumnDescription odd = zodbc::describe_schema_column(schema, 4);
  EXPECT_EQ(odd.sql_type, SQL_WVARCHAR);
  EXPECT_EQ(odd.column_size, 2001u);
  EXPECT_EQ(zodbc::schema_column_name(schema, 3), "label");
  EXPECT_EQ(zodbc::schema_column_name(schema, 5), "");
}

// The kind decides which expectation counts: number is compared for kNumeric, text for kString,
// and neither for kUnsupported, where both are fillers.
struct AttrCase {
  int column;
  SQLUSMALLINT field;
  zodbc::ColumnAttribute::Kind kind;
  SQLLEN number;
  const char *text;
};

TEST(ColumnAttributes, TableOfFields) {
  using K = zodbc::ColumnAttribute;
  const AttrCase cases[] = {
      {2, SQL_DESC_CONCISE_TYPE, K::kNumeric, SQL_DECIMAL, ""},
      {5, SQL_DESC_TYPE, K::kNumeric, SQL_DATETIME, ""},  // verbose, as the IRD has it
      {5, SQL_DESC_CONCISE_TYPE, K::kNumeric, SQL_TYPE_TIMESTAMP, ""},
      {3, SQL_COLUMN_LENGTH, K::kNumeric, 40, ""},
      {3, SQL_DESC_LENGTH, K::kNumeric, 40, ""},
      {2, SQL_COLUMN_PRECISION, K::kNumeric, 12, ""},  // the column size, not the octets
      {2, SQL_DESC_PRECISION, K::kNumeric, 12, ""},
      {3, SQL_DESC_OCTET_LENGTH, K::kNumeric, 80, ""},
      {2, SQL_COLUMN_SCALE, K::kNumeric, 4, ""},
      {5, SQL_DESC_SCALE, K::kNumeric, 3, ""},
      {1, SQL_DESC_DISPLAY_SIZE, K::kNumeric, 11, ""},
      {1, SQL_DESC_UNSIGNED, K::kNumeric, 0, ""},
      {3, SQL_DESC_UNSIGNED, K::kNumeric, 1, ""},
      {1, SQL_DESC_FIXED_PREC_SCALE, K::kNumeric, 0, ""},
      {1, SQL_DESC_UPDATABLE, K::kNumeric, 1, ""},
      {1, SQL_DESC_AUTO_UNIQUE_VALUE, K::kNumeric, 0, ""},
      {1, SQL_DESC_UNNAMED, K::kNumeric, SQL_NAMED, ""},
      {2, SQL_DESC_TYPE_NAME, K::kString, 0, "decimal"},
      {3, SQL_DESC_TYPE_NAME, K::kString, 0, "string"},
      {1, SQL_DESC_LABEL, K::kString, 0, "id"},
      {2, SQL_DESC_BASE_COLUMN_NAME, K::kString, 0, ""},  // the schema does not say
      {3, SQL_DESC_NAME, K::kString, 0, "label"},
      {1, SQL_DESC_COUNT, K::kUnsupported, 0, ""},  // the result's, answered by the caller
      {1, SQL_DESC_NULLABLE, K::kNumeric, SQL_NULLABLE_UNKNOWN, ""},
      {1, SQL_DESC_TABLE_NAME, K::kString, 0, ""},
      {1, SQL_DESC_ROWVER, K::kUnsupported, 0, ""},
  };
  const Json::Value schema = parse(kSchema);
  for (const AttrCase &c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " field " + std::to_string(c.field));
    const zodbc::ColumnAttribute a = zodbc::column_attribute(schema, c.column, c.field);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind == K::kNumeric) {
      EXPECT_EQ(a.number, c.number);
    }
    if (c.kind == K::kString) {
      EXPECT_EQ(a.text, c.text);
    }
  }
}

}  // namespace

namespace {

// Every service type the driver knows, sized and unsized: every ODBC 3 field answers, and the
// type's own fields come from its row of the type list (there is one for each).
TEST(ColumnAttributes, EveryServiceTypeHasEveryFieldAndATypeRow) {
  const SQLUSMALLINT fields[] = {
      SQL_DESC_AUTO_UNIQUE_VALUE,
      SQL_DESC_BASE_COLUMN_NAME,
      SQL_DESC_BASE_TABLE_NAME,
      SQL_DESC_CASE_SENSITIVE,
      SQL_DESC_CATALOG_NAME,
      SQL_DESC_CONCISE_TYPE,
      SQL_DESC_DISPLAY_SIZE,
      SQL_DESC_FIXED_PREC_SCALE,
      SQL_DESC_LABEL,
      SQL_DESC_LENGTH,
      SQL_DESC_LITERAL_PREFIX,
      SQL_DESC_LITERAL_SUFFIX,
      SQL_DESC_LOCAL_TYPE_NAME,
      SQL_DESC_NAME,
      SQL_DESC_NULLABLE,
      SQL_DESC_NUM_PREC_RADIX,
      SQL_DESC_OCTET_LENGTH,
      SQL_DESC_PRECISION,
      SQL_DESC_SCALE,
      SQL_DESC_SCHEMA_NAME,
      SQL_DESC_SEARCHABLE,
      SQL_DESC_TABLE_NAME,
      SQL_DESC_TYPE,
      SQL_DESC_TYPE_NAME,
      SQL_DESC_UNNAMED,
      SQL_DESC_UNSIGNED,
      SQL_DESC_UPDATABLE,
  };
  std::size_t count = 0;
  const zodbc::ZSQLTypeInfo *types = zodbc::zsql_type_table(&count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const char *size : {"", ",\"size\":12"}) {
      const std::string schema_text =
          std::string(R"({"columns":[{"name":"c","dataType":{"type":")") + types[i].service_name +
          "\"" + size + "}}]}";
      SCOPED_TRACE(schema_text);
      const Json::Value schema = parse(schema_text);
      for (SQLUSMALLINT field : fields) {
        EXPECT_NE(zodbc::column_attribute(schema, 1, field).kind,
                  zodbc::ColumnAttribute::kUnsupported)
            << field;
      }
      const zodbc::DescriptorRecord rec = zodbc::describe_column_record(schema, 1);
      const zodbc::TypeInfoRow *row =
          zodbc::find_type_info(rec.type_name.c_str(), rec.concise_type);
      ASSERT_NE(row, nullptr) << rec.type_name << " " << rec.concise_type;
      EXPECT_EQ(rec.local_type_name, row->type_name);
      EXPECT_EQ(rec.case_sensitive, row->case_sensitive);
      EXPECT_EQ(rec.searchable, row->searchable);
      EXPECT_EQ(rec.literal_prefix, row->literal_prefix ? row->literal_prefix : "");
    }
  }
}

}  // namespace
