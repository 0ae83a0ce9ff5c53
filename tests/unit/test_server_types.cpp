/*
 * Checks the lookups that link a service type name, its integer value, the ODBC type and the
 * reported name. The first test walks the table and holds the lookups to each row, while the next
 * compares them with literal numbers, so a value changed in the table still shows up. Names and
 * integers that match no row come out as SQL_WVARCHAR reported as "string". The last test reads a
 * column's type from a schema document by its 1-based number.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlext.h>

#include <cstring>
#include <set>
#include <string>

#include "convert/server_types.h"

using namespace zodbc;

namespace {

TEST(ServerTypes, EveryServiceNameMapsToItsRowAndBack) {
  std::size_t count = 0;
  const ZSQLTypeInfo *rows = zsql_type_table(&count);
  ASSERT_EQ(count, 28u);
  std::set<int> values;
  for (std::size_t i = 0; i < count; ++i) {
    // insert() reports false for a value that is already in the set, so two rows sharing a type
    // value fail here. The lookups by integer below depend on one row per value.
    EXPECT_TRUE(values.insert(rows[i].type).second);
    EXPECT_EQ(zsql_type_string_to_value(rows[i].service_name), rows[i].type);
    EXPECT_EQ(zsql_type_to_odbc_type(rows[i].type), rows[i].odbc_type);
    EXPECT_STREQ(zsql_type_to_sql_name(rows[i].type), rows[i].reported_name);
    // Only character, numeric and date/time types are ever reported.
    EXPECT_NE(rows[i].odbc_type, SQL_BIT);
    EXPECT_NE(rows[i].odbc_type, SQL_NUMERIC);
  }
}

TEST(ServerTypes, TheMappingsThatMatter) {
  struct Case {
    const char *name;
    int value;
    SQLSMALLINT odbc;
    const char *reported;
  } cases[] = {
      {"STRING", 1, SQL_WVARCHAR, "string"},
      {"BOOLEAN", 18, SQL_WVARCHAR, "boolean"},
      {"NUMERIC", 10, SQL_WVARCHAR, "string"},
      {"DECIMAL", 17, SQL_DECIMAL, "decimal"},
      {"LONG", 14, SQL_BIGINT, "long"},
      {"FLOAT", 15, SQL_REAL, "float"},
      {"OFFSET_TIME", 24, SQL_TYPE_TIME, "offset_time"},
      {"INSTANT", 27, SQL_TYPE_TIMESTAMP, "instant"},
      {"ZONED_DATE_TIME", 26, SQL_TYPE_TIMESTAMP, "zoned_date_time"},
      {"STATUS_RESULT_SET", 101, SQL_WVARCHAR, "string"},
      // Exact, case-sensitive, untrimmed.
      {"string", 99999, SQL_WVARCHAR, "string"},
      {" STRING", 99999, SQL_WVARCHAR, "string"},
      {"STRING ", 99999, SQL_WVARCHAR, "string"},
      {"", 99999, SQL_WVARCHAR, "string"},
      {"STRINGS", 99999, SQL_WVARCHAR, "string"},
  };
  for (const Case &c : cases) {
    const ZSQLType t = zsql_type_string_to_value(c.name);
    EXPECT_EQ(t, c.value) << '"' << c.name << '"';
    EXPECT_EQ(zsql_type_to_odbc_type(t), c.odbc) << c.name;
    EXPECT_STREQ(zsql_type_to_sql_name(t), c.reported) << c.name;
  }
  // Counted text: a prefix of a name does not match it.
  EXPECT_EQ(zsql_type_string_to_value("DATE_TIME", 4), ZSQL_DATE);
  EXPECT_EQ(zsql_type_string_to_value(nullptr, 0), ZSQL_OTHER);
}

TEST(ServerTypes, IntegersOutsideTheTableReportLikeOther) {
  // The integers sit next to real values: 0 and 2 around STRING (1), 19 just above BOOLEAN (18),
  // 99998 and 100000 around 99999. A lookup by range instead of exact match would fail here.
  for (int v : {0, -1, 2, 19, 30, 99998, 100000}) {
    EXPECT_EQ(zsql_type_to_odbc_type(v), SQL_WVARCHAR) << v;
    EXPECT_STREQ(zsql_type_to_sql_name(v), "string") << v;
  }
}

TEST(ServerTypes, SchemaColumnTypeIsReadWithoutChangingTheSchema) {
  Json::Value schema;
  Json::Reader reader;
  ASSERT_TRUE(reader.parse(R"({"columns": [
      {"name": "a", "dataType": {"type": "INTEGER"}},
      {"name": "b", "dataType": {"type": "DATE"}},
      {"name": "c"},
      {"name": "d", "dataType": "STRING"},
      {"name": "e", "dataType": {"type": 13}}]})",
                           schema));
  // The non-const operator[] of Json::Value adds a null member when the key is missing. Column "c"
  // would gain a dataType that way, and the comparison with this copy would fail.
  const Json::Value before = schema;
  struct Case {
    int column;
    ZSQLType expected;
  } cases[] = {{1, ZSQL_INTEGER}, {2, ZSQL_DATE},  {3, ZSQL_OTHER}, {4, ZSQL_OTHER},
               {5, ZSQL_OTHER},   {0, ZSQL_OTHER}, {6, ZSQL_OTHER}, {-1, ZSQL_OTHER}};
  for (const Case &c : cases) EXPECT_EQ(schema_column_zsql_type(schema, c.column), c.expected);
  EXPECT_EQ(schema, before);

  EXPECT_EQ(schema_column_zsql_type(Json::Value(), 1), ZSQL_OTHER);  // no schema yet
  EXPECT_EQ(schema_column_zsql_type(Json::Value(Json::arrayValue), 1), ZSQL_OTHER);
}

}  // namespace
