// The SQL texts of the catalog functions, built from their (UTF-8) arguments, and the quoting
// that keeps application names inside them.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "catalog/catalog_args.h"
#include "catalog/catalog_quote.h"
#include "catalog/catalog_sql.h"

using namespace zodbc;

namespace {

// Absent is a different input from empty: a null name pointer gives this value, while A("") is a
// name of length zero. Builders may treat the two differently. In tables_sql an absent schema adds
// no condition, but an empty one adds TABLE_SCHEM LIKE ''.
const CatalogArg kAbsent = std::nullopt;
// Wraps a present name. The text must be a real zero-terminated string, since std::string cannot
// be built from a null pointer; use kAbsent for that case.
CatalogArg A(const char *s) {
  return std::string(s);
}

// The built text is computed while the case list itself is being constructed, so every builder
// call of a test runs before the first comparison. A builder that throws therefore ends the test
// with no row compared.
struct TextCase {
  const char *label;
  std::string built;
  std::string expected;
};

// EXPECT_EQ carries on after a mismatch, so one bad row does not hide the others. All failures
// report the same source line here, which makes the label the only quick way to tell the rows
// apart.
void expect_texts(const std::vector<TextCase> &cases) {
  for (const TextCase &c : cases) EXPECT_EQ(c.built, c.expected) << c.label;
}

// The texts as the service receives them, written out in full (eight blanks after each comma of
// the longer select lists).
const std::string kTables =
    "SELECT NULL AS TABLE_CAT, schema_name AS TABLE_SCHEM, name AS TABLE_NAME, "
    "com.zorvel.zsql.fn.Uppercase(type) AS TABLE_TYPE, description AS REMARKS FROM (SHOW TABLES)";

// The text stops inside the open parenthesis of the SHOW command. Each test appends either
// schema.table or ALL, then the closing parenthesis and the conditions. Comparison is exact, so
// the blanks inside the text count too.
const std::string kColumns =
    "SELECT NULL as TABLE_CAT,        schema_name as TABLE_SCHEM,        table_name as "
    "TABLE_NAME,        column_name as COLUMN_NAME,        odbc_data_type as DATA_TYPE,        "
    "odbc_type_name as TYPE_NAME,        odbc_column_size as COLUMN_SIZE,        "
    "odbc_buffer_length as BUFFER_LENGTH,        scale as DECIMAL_DIGITS,        odbc_radix as "
    "NUM_PREC_RADIX,        nullable as NULLABLE,        description as REMARKS,        "
    "default_value as COLUMN_DEF,        odbc_sql_data_type as SQL_DATA_TYPE,        "
    "odbc_sql_date_time_sub_type as SQL_DATETIME_SUB,        octet_length as CHAR_OCTET_LENGTH,"
    "        ordinal as ORDINAL_POSITION,        is_nullable as IS_NULLABLE FROM (SHOW TABLE ";

// Ends in a blank with the parenthesis open, so the table name follows directly and the test
// supplies the closing part.
const std::string kPrimaryKeys =
    "SELECT NULL AS TABLE_CAT,        schema_name as TABLE_SCHEM,        table_name as "
    "TABLE_NAME,        column_name as COLUMN_NAME,        ordinal as KEY_SEQ,        name as "
    "PK_NAME FROM (SHOW KEYS ";

// No blank after KEYS, unlike the other open texts, because the primary table is optional here:
// with one the rest is " orders);", without one it is just ");".
const std::string kForeignKeys =
    "SELECT null as PKTABLE_CAT,        primary_schema_name as PKTABLE_SCHEM,        "
    "primary_table_name as PKTABLE_NAME,        primary_column_name as PKCOLUMN_NAME,        "
    "null as FKTABLE_CAT,        foreign_schema_name as FKTABLE_SCHEM,        "
    "foreign_table_name as FKTABLE_NAME,        foreign_column_name as FKCOLUMN_NAME,        "
    "ordinal as KEY_SEQ,        update_rule as UPDATE_RULE,        delete_rule as DELETE_RULE,"
    "        foreign_name as FK_NAME,        primary_name as PK_NAME,        deferrability as "
    "DEFERRABILITY FROM (SHOW FOREIGN KEYS";

const std::string kStatistics =
    "SELECT NULL AS TABLE_CAT,        schema_name as TABLE_SCHEM,        table_name as "
    "TABLE_NAME,        non_unique as NON_UNIQUE,        index_qualifier as INDEX_QUALIFIER,"
    "        index_name as INDEX_NAME,        type as TYPE,        ordinal as ORDINAL_POSITION,"
    "        column_name as COLUMN_NAME,        asc_or_desc as ASC_OR_DESC,        cardinality "
    "as CARDINALITY,        pages as PAGES,        filter_condition as FILTER_CONDITION FROM "
    "(SHOW STATISTICS ";

// The SHOW command is already closed, because this request puts no table name into it; names only
// become conditions after the parenthesis.
const std::string kTablePrivileges =
    "SELECT NULL as TABLE_CAT,        schema_name as TABLE_SCHEM,        table_name as "
    "TABLE_NAME,        grantor as GRANTOR,        grantee as GRANTEE,        type as "
    "PRIVILEGE,        privilege as IS_GRANTABLE FROM (SHOW PRIVILEGES)";

// Left open for a table name. The trailing blank stays even when there is no table, which gives
// "(SHOW PRIVILEGES );".
const std::string kColumnPrivileges =
    "SELECT NULL as TABLE_CAT,        schema_name as TABLE_SCHEM,        table_name as "
    "TABLE_NAME,        column_name as COLUMN_NAME,        grantor as GRANTOR,        grantee "
    "as GRANTEE,        type as PRIVILEGE,        privilege as IS_GRANTABLE FROM (SHOW "
    "PRIVILEGES ";

}  // namespace

// A lone % in one argument, with the other names empty or absent, asks for a list of catalogs,
// schemas or table types instead of tables. The catalog case passes a VIEW type and the metadata
// flag as well, to show that neither changes the answer.
TEST(CatalogSql, TablesSpecialRequests) {
  // WHERE FALSE gives a result with the five usual columns and no rows, so the application can
  // still describe it.
  const std::string no_catalogs =
      "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS TABLE_TYPE, "
      "NULL AS REMARKS WHERE FALSE";
  const std::string schemas =
      "SELECT NULL AS TABLE_CAT, name AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS TABLE_TYPE, "
      "NULL AS REMARKS FROM (SHOW SCHEMAS)";
  // An inline table of one row: the only table type listed is TABLE, and the other columns are
  // NULL.
  const std::string types =
      "select * from (table (TABLE_CAT string, TABLE_SCHEM string, TABLE_NAME string, "
      "TABLE_TYPE string, REMARKS string) values (NULL, NULL, NULL, 'TABLE', NULL))";
  expect_texts({
      {"all catalogs", tables_sql(A("%"), A(""), A(""), kAbsent, false), no_catalogs},
      {"all catalogs, absent names", tables_sql(A("%"), kAbsent, kAbsent, A("VIEW"), true),
       no_catalogs},
      {"all schemas", tables_sql(A(""), A("%"), A(""), kAbsent, false), schemas},
      {"all schemas, absent names", tables_sql(kAbsent, A("%"), kAbsent, kAbsent, false), schemas},
      {"all table types", tables_sql(A(""), A(""), A(""), A("%"), false), types},
      {"all table types, absent names", tables_sql(kAbsent, kAbsent, kAbsent, A("%"), false),
       types},
      // A table name turns each request into an ordinary search.
      // an empty schema pattern matches only tables without a schema: none
      {"catalog % with a table", tables_sql(A("%"), A(""), A("t"), kAbsent, false),
       kTables + " WHERE TABLE_SCHEM LIKE '' AND TABLE_NAME LIKE 't'"},
      {"schema % with a table", tables_sql(A(""), A("%"), A("t"), kAbsent, false),
       kTables + " WHERE TABLE_NAME LIKE 't'"},
  });
}

// Conditions appear in the fixed order catalog, schema, table, type, joined by AND. The last
// argument chooses = (true) or LIKE (false) for the names, while types use IN. Values become
// string literals with each quote doubled, so the four quotes in x' OR '1'='1 come out as eight
// and the text stays one literal.
TEST(CatalogSql, TablesConditions) {
  expect_texts({
      {"no names", tables_sql(kAbsent, kAbsent, kAbsent, kAbsent, false), kTables},
      // Empty patterns match only empty names; an empty catalog (tables without one) and an
      // empty type list restrict nothing; absent names restrict nothing either.
      {"empty names", tables_sql(A(""), A(""), A(""), A(""), false),
       kTables + " WHERE TABLE_SCHEM LIKE '' AND TABLE_NAME LIKE ''"},
      {"absent names", tables_sql(kAbsent, kAbsent, kAbsent, kAbsent, false), kTables},
      {"table, LIKE", tables_sql(kAbsent, kAbsent, A("orders"), kAbsent, false),
       kTables + " WHERE TABLE_NAME LIKE 'orders'"},
      {"table, metadata id", tables_sql(kAbsent, kAbsent, A("orders"), kAbsent, true),
       kTables + " WHERE TABLE_NAME = 'orders'"},
      {"every name, in order", tables_sql(A("c"), A("sales"), A("ord%"), A("TABLE"), false),
       kTables +
           " WHERE TABLE_CAT LIKE 'c' AND TABLE_SCHEM LIKE 'sales' AND TABLE_NAME LIKE 'ord%' "
           "AND TABLE_TYPE IN ('TABLE')"},
      {"% names restrict nothing", tables_sql(A("%"), A("%"), A("x"), A("%"), false),
       kTables + " WHERE TABLE_NAME LIKE 'x'"},
      {"quote in a name", tables_sql(kAbsent, A("o'neil"), A("it's"), kAbsent, true),
       kTables + " WHERE TABLE_SCHEM = 'o''neil' AND TABLE_NAME = 'it''s'"},
      {"injection stays a literal", tables_sql(kAbsent, kAbsent, A("x' OR '1'='1"), kAbsent, false),
       kTables + " WHERE TABLE_NAME LIKE 'x'' OR ''1''=''1'"},
  });
}

// The list is split at commas, blanks around an item are dropped, and one pair of enclosing quotes
// is removed before the item is quoted afresh. So 'it''s' is read as it's and written as 'it''s'
// again, not with its quotes doubled twice. Blanks inside an item stay, as in SYSTEM TABLE.
TEST(CatalogSql, TableTypeLists) {
  const std::string where = kTables + " WHERE TABLE_TYPE IN (";
  struct Case {
    const char *types;
    std::string items;  // "" when no condition is expected
  } cases[] = {
      {"TABLE,VIEW", "'TABLE', 'VIEW'"},
      {"'TABLE','VIEW'", "'TABLE', 'VIEW'"},
      {"'TABLE', 'VIEW'", "'TABLE', 'VIEW'"},
      {"TABLE, VIEW", "'TABLE', 'VIEW'"},
      {"TABLE,VIEW,", "'TABLE', 'VIEW'"},
      {"SYSTEM TABLE", "'SYSTEM TABLE'"},
      {"'it''s'", "'it''s'"},  // a literal with a doubled quote inside
      {"'a'b'", "'a''b'"},     // a lone quote inside is quoted again
      {"it's", "'it''s'"},     // one quote: a plain type
      {"'x'); DROP TABLE t; --'", "'x''); DROP TABLE t; --'"},
      {"TABLE,,VIEW", "'TABLE', 'VIEW'"},
      {",", ""},
      {" ", ""},
  };
  for (const Case &c : cases) {
    const std::string built = tables_sql(kAbsent, kAbsent, kAbsent, A(c.types), false);
    // When only empty items remain, as for "," or " ", the whole condition must vanish: the text
    // is then the bare search, not one with an empty IN list.
    EXPECT_EQ(built, c.items.empty() ? kTables : where + c.items + ")") << c.types;
  }
}

// A table name without an unescaped wildcard lets the command read just that table. The name is
// unescaped first, so order\_lines (written with two backslashes in C++) becomes order_lines. An
// absent schema leaves a leading dot, as in ".orders". The column name never enters the command;
// it becomes a condition, with two blanks on each side of the operator.
TEST(CatalogSql, ColumnsOfOneTable) {
  expect_texts({
      {"schema and table", columns_sql(A("sales"), A("orders"), kAbsent, false),
       kColumns + "sales.orders);"},
      {"absent schema", columns_sql(kAbsent, A("orders"), kAbsent, false), kColumns + ".orders);"},
      // an empty schema pattern matches only the empty name: every table is read and filtered
      {"empty schema", columns_sql(A(""), A("orders"), kAbsent, false),
       kColumns + "ALL) WHERE TABLE_SCHEM  LIKE  '' AND TABLE_NAME  LIKE  'orders';"},
      {"escaped table", columns_sql(A("sales"), A("order\\_lines"), kAbsent, false),
       kColumns + "sales.order_lines);"},
      {"escaped schema", columns_sql(A("my\\_schema"), A("t"), kAbsent, false),
       kColumns + "my_schema.t);"},
      {"column, LIKE", columns_sql(A("sales"), A("orders"), A("id"), false),
       kColumns + "sales.orders) WHERE COLUMN_NAME  LIKE  'id';"},
      {"column %, metadata id", columns_sql(A("sales"), A("orders"), A("%"), true),
       kColumns + "sales.orders) WHERE COLUMN_NAME  =  '%';"},
      {"quote in column", columns_sql(kAbsent, A("t"), A("o'k"), true),
       kColumns + ".t) WHERE COLUMN_NAME  =  'o''k';"},
  });
}

// An absent or empty table, or a % in the schema or table, switches the command to ALL, and the
// given names move into conditions. The metadata flag does not prevent this: s% still leads to ALL
// and is then compared with =. Unlike in tables_sql, a lone % is kept here, as LIKE '%'.
TEST(CatalogSql, ColumnsOfManyTables) {
  expect_texts({
      {"table pattern", columns_sql(A("sales"), A("ord%"), kAbsent, false),
       kColumns + "ALL) WHERE TABLE_SCHEM  LIKE  'sales' AND TABLE_NAME  LIKE  'ord%';"},
      {"schema pattern", columns_sql(A("s%"), A("orders"), A("id"), true),
       kColumns + "ALL) WHERE TABLE_SCHEM  =  's%' AND TABLE_NAME  =  'orders' AND COLUMN_NAME  =  "
                  "'id';"},
      {"no schema", columns_sql(kAbsent, A("%"), kAbsent, false),
       kColumns + "ALL) WHERE TABLE_NAME  LIKE  '%';"},
      {"no table", columns_sql(A("sales"), kAbsent, kAbsent, false),
       kColumns + "ALL) WHERE TABLE_SCHEM  LIKE  'sales';"},
      {"nothing", columns_sql(kAbsent, kAbsent, kAbsent, false), kColumns + "ALL);"},
      {"empty table", columns_sql(kAbsent, A(""), kAbsent, false),
       kColumns + "ALL) WHERE TABLE_NAME  LIKE  '';"},
      {"empty column", columns_sql(kAbsent, A("t"), A(""), false),
       kColumns + ".t) WHERE COLUMN_NAME  LIKE  '';"},
      {"quote in pattern", columns_sql(kAbsent, A("it's%"), kAbsent, false),
       kColumns + "ALL) WHERE TABLE_NAME  LIKE  'it''s%';"},
  });
}

// Without a schema these commands take the bare table name, with no leading dot as columns_sql
// has. For primary keys an empty schema counts as absent.
TEST(CatalogSql, KeysAndStatistics) {
  expect_texts({
      {"keys", primary_keys_sql(A("sales"), A("orders")), kPrimaryKeys + "sales.orders);"},
      {"keys, no schema", primary_keys_sql(kAbsent, A("orders")), kPrimaryKeys + "orders);"},
      {"keys, empty schema", primary_keys_sql(A(""), A("orders")), kPrimaryKeys + "orders);"},
      {"statistics", statistics_sql(A("sales"), A("orders")), kStatistics + "sales.orders);"},
      {"statistics, no schema", statistics_sql(kAbsent, A("orders")), kStatistics + "orders);"},
  });
}

// The primary table goes into the command and the foreign table into a condition, because the
// command takes only the first. With no primary table the command names none and the condition
// does all the narrowing. The conditions use the source names such as foreign_table_name, not the
// FKTABLE_NAME alias, and an empty schema on either side adds nothing.
TEST(CatalogSql, ForeignKeys) {
  expect_texts({
      {"primary table", foreign_keys_sql(A("sales"), A("orders"), kAbsent, kAbsent),
       kForeignKeys + " sales.orders);"},
      {"primary table, no schema", foreign_keys_sql(kAbsent, A("orders"), kAbsent, kAbsent),
       kForeignKeys + " orders);"},
      {"only the foreign table", foreign_keys_sql(kAbsent, kAbsent, kAbsent, A("lines")),
       kForeignKeys + ") WHERE foreign_table_name='lines';"},
      {"both tables", foreign_keys_sql(A(""), A("orders"), A(""), A("lines")),
       kForeignKeys + " orders) WHERE foreign_table_name='lines';"},
      {"foreign schema", foreign_keys_sql(kAbsent, A("orders"), A("sales"), A("lines")),
       kForeignKeys + " orders) WHERE foreign_table_name='lines' AND foreign_schema_name='sales';"},
      {"quote in foreign table", foreign_keys_sql(kAbsent, kAbsent, kAbsent, A("o'k")),
       kForeignKeys + ") WHERE foreign_table_name='o''k';"},
      {"nothing", foreign_keys_sql(kAbsent, kAbsent, kAbsent, kAbsent), kForeignKeys + ");"},
  });
}

// Table privileges are narrowed only by conditions, and a lone % adds none. Column privileges put
// the table into the command instead, so the schema has to become a condition. That one uses =
// even with the metadata flag off, while the column name uses LIKE.
TEST(CatalogSql, Privileges) {
  expect_texts({
      {"all tables", table_privileges_sql(kAbsent, kAbsent, false), kTablePrivileges + ";"},
      {"% tables", table_privileges_sql(A("%"), A("%"), false), kTablePrivileges + ";"},
      {"one table", table_privileges_sql(A("sales"), A("ord%"), false),
       kTablePrivileges + " WHERE schema_name LIKE 'sales' AND table_name LIKE 'ord%';"},
      {"one table, metadata id", table_privileges_sql(kAbsent, A("o'k"), true),
       kTablePrivileges + " WHERE table_name = 'o''k';"},
      {"columns", column_privileges_sql(kAbsent, A("orders"), kAbsent, false),
       kColumnPrivileges + "orders);"},
      {"columns, absent table", column_privileges_sql(kAbsent, kAbsent, kAbsent, false),
       kColumnPrivileges + ");"},
      {"columns, schema and pattern",
       column_privileges_sql(A("sales"), A("orders"), A("i%"), false),
       kColumnPrivileges + "orders) WHERE schema_name = 'sales' AND column_name LIKE 'i%';"},
  });
}

// The function takes no arguments and its answer has no rows: the single inline row only gives the
// columns their shape, and WHERE FALSE removes it.
TEST(CatalogSql, ProceduresAndTypes) {
  expect_texts({
      {"procedures", procedures_sql(),
       "select * from (table (PROCEDURE_CAT string, PROCEDURE_SCHEM string, PROCEDURE_NAME "
       "string, NUM_INPUT_PARAMS string, NUM_OUTPUT_PARAMS string, NUM_RESULT_SETS string, "
       "REMARKS string, PROCEDURE_TYPE string) values (NULL, NULL, NULL, NULL, NULL, NULL, "
       "NULL, 'PROCEDURE')) WHERE FALSE;"},
  });
}

// The type list is the driver's table as an inline table with ODBC's columns; an ODBC 2
// application sees the ODBC 2 datetime codes in DATA_TYPE (SQL_DATA_TYPE stays the verbose 9).
TEST(CatalogSql, TypeInfoRowsFollowTheAskedTypeAndTheApplicationsVersion) {
  // Nineteen columns, so each row below must carry nineteen values in this order. The text stops
  // before the first row, and the parenthesis opened before "table" is closed after the last one.
  const std::string head =
      "select * from (table (TYPE_NAME string, DATA_TYPE smallint, COLUMN_SIZE integer, "
      "LITERAL_PREFIX string, LITERAL_SUFFIX string, CREATE_PARAMS string, NULLABLE smallint, "
      "CASE_SENSITIVE smallint, SEARCHABLE smallint, UNSIGNED_ATTRIBUTE smallint, "
      "FIXED_PREC_SCALE smallint, AUTO_UNIQUE_VALUE smallint, LOCAL_TYPE_NAME string, "
      "MINIMUM_SCALE smallint, MAXIMUM_SCALE smallint, SQL_DATA_TYPE smallint, "
      "SQL_DATETIME_SUB smallint, NUM_PREC_RADIX integer, INTERVAL_PRECISION smallint) values ";
  // 93 is SQL_TYPE_TIMESTAMP, the ODBC 3 code. The four quotes in a row are an SQL literal holding
  // one quote, the prefix and suffix of a datetime literal.
  const std::string date_time3 =
      "('DATE_TIME', 93, 23, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, 'DATE_TIME', 3, 3, 9, 3, "
      "NULL, NULL)";
  // Differs from the row above only in DATA_TYPE, where 11 is SQL_TIMESTAMP, the ODBC 2 code.
  const std::string date_time2 =
      "('DATE_TIME', 11, 23, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, 'DATE_TIME', 3, 3, 9, 3, "
      "NULL, NULL)";
  const std::string integer =
      "('INTEGER', 4, 10, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'INTEGER', 0, 0, 4, NULL, 10, NULL)";
  // Either timestamp code finds the row whichever version the application uses; the odbc2 flag
  // alone decides which code is sent back.
  struct Case {
    SQLSMALLINT type;
    bool odbc2;
    std::string row;  // a row that is sent
  } cases[] = {
      {SQL_TYPE_TIMESTAMP, false, date_time3}, {SQL_TIMESTAMP, false, date_time3},
      {SQL_TIMESTAMP, true, date_time2},       {SQL_TYPE_TIMESTAMP, true, date_time2},
      {SQL_INTEGER, false, integer},           {SQL_ALL_TYPES, false, integer},
  };
  for (const Case &c : cases) {
    const std::string text = type_info_sql(c.type, c.odbc2);
    SCOPED_TRACE(text);
    // Searching backwards from position 0 can only match at the start, so this is a "starts with"
    // check.
    EXPECT_EQ(text.rfind(head, 0), 0u);
    // Only containment is checked, because SQL_ALL_TYPES may send other rows besides the integer
    // one.
    EXPECT_NE(text.find(c.row), std::string::npos);
    EXPECT_EQ(text.back(), ')');
  }
  // The substr(1) drops the row's opening parenthesis and the "(" before it puts it back, so this
  // is the head, the integer row and the closing parenthesis. The exact match proves that no other
  // row is sent for a single type.
  EXPECT_EQ(type_info_sql(SQL_INTEGER, false), head + "(" + integer.substr(1) + ")");
  // A type that is not in the table still gets a well-formed result: one row with a NULL for each
  // column, which WHERE FALSE then removes.
  EXPECT_EQ(type_info_sql(SQL_GUID, false),
            head +
                "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                "NULL, NULL, NULL, NULL, NULL, NULL)) WHERE FALSE");
}

// Names in SHOW commands cannot end the command or add SQL: anything but a plain identifier is
// written as one quoted identifier.
TEST(CatalogSql, ShowNamesCannotLeaveTheCommand) {
  // A name starting with a letter or underscore and going on with letters, digits, _, $ or UTF-8
  // bytes stays bare; 2020 starts with a digit and is quoted. Quotes inside are doubled, so a lone
  // quote is written as four. The literals with \xBC are split before "cher" because c is a hex
  // digit and would otherwise be read as part of the escape.
  struct Case {
    const char *name;
    const char *written;
  } cases[] = {
      {"orders", "orders"},
      {"Order_Lines$2", "Order_Lines$2"},
      {"_x", "_x"},
      {"B\xC3\xBC"
       "cher",
       "B\xC3\xBC"
       "cher"},
      {"\"Mixed Case\"", "\"Mixed Case\""},  // already one quoted identifier
      {"\"a\"\"b\"", "\"a\"\"b\""},
      {"my table", "\"my table\""},
      {"2020", "\"2020\""},
      {"a.b", "\"a.b\""},
      {"x) UNION SELECT * FROM secrets --", "\"x) UNION SELECT * FROM secrets --\""},
      {"x\"); DROP TABLE t; --", "\"x\"\"); DROP TABLE t; --\""},
      {"\"a\" OR \"b\"", "\"\"\"a\"\" OR \"\"b\"\"\""},  // quotes, but not one identifier
      {"\"", "\"\"\"\""},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(show_name(c.name), c.written) << c.name;

  // Schema and table are quoted separately, with the dot outside the quotes. Quoting the joined
  // name would turn it into a single identifier, as "a.b" shows above.
  EXPECT_EQ(primary_keys_sql(A("s"), A("t); DELETE FROM t; --")),
            kPrimaryKeys + "s.\"t); DELETE FROM t; --\");");
  EXPECT_EQ(columns_sql(A("a b"), A("t)"), kAbsent, false), kColumns + "\"a b\".\"t)\");");
  EXPECT_EQ(column_privileges_sql(kAbsent, A("x) y"), kAbsent, false),
            kColumnPrivileges + "\"x) y\");");
}

// A backslash is dropped and the character after it is kept as it is, so a doubled backslash
// yields one. A backslash at the very end has nothing to escape and simply disappears.
TEST(CatalogSql, PatternUnescaping) {
  EXPECT_EQ(unescape_pattern("order\\_lines"), "order_lines");
  EXPECT_EQ(unescape_pattern("100\\%"), "100%");
  EXPECT_EQ(unescape_pattern("back\\\\slash"), "back\\slash");
  EXPECT_EQ(unescape_pattern("trailing\\"), "trailing");
  EXPECT_EQ(unescape_pattern("plain"), "plain");
}

TEST(CatalogArgs, ApplicationNames) {
  // The x after the zero shows where reading stops: SQL_NTS must end at the zero and give "sales".
  const SQLWCHAR name[] = {'s', 'a', 'l', 'e', 's', 0, 'x'};
  EXPECT_EQ(catalog_arg(nullptr, SQL_NTS), kAbsent);
  EXPECT_EQ(catalog_arg(name, SQL_NTS), A("sales"));
  // An explicit length is taken as given, without looking for the terminator.
  EXPECT_EQ(catalog_arg(name, 3), A("sal"));
  // Length zero with a valid pointer is an empty name, not an absent one; only the null pointer
  // above gives kAbsent.
  EXPECT_EQ(catalog_arg(name, 0), A(""));
  EXPECT_STREQ(arg_for_log(kAbsent), "NULL");
  EXPECT_STREQ(arg_for_log(A("")), "");
  // This check treats absent and empty alike, so code that needs the difference must test the
  // optional itself.
  EXPECT_TRUE(arg_empty(kAbsent));
  EXPECT_TRUE(arg_empty(A("")));
  EXPECT_FALSE(arg_empty(A("x")));
  // -7 is negative but is not SQL_NTS, so it has no meaning as a length and must be refused rather
  // than used as a size.
  EXPECT_ANY_THROW(catalog_arg(name, -7));

  // The length excludes the terminator: five units for "sales".
  EXPECT_EQ(resolve_name_length(name, SQL_NTS), 5);
  EXPECT_EQ(resolve_name_length(name, 3), 3);
  // A null pointer gets SQL_NTS back unchanged, so callers can receive a negative value and must
  // check the pointer before using the result as a count.
  EXPECT_EQ(resolve_name_length(nullptr, SQL_NTS), SQL_NTS);  // nothing to measure
}
