// The catalog SQL texts exactly as the driver's catalog functions send them, run
// against a small schema with keys, an index and a view.
#include <gtest/gtest.h>

#include <set>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::column_names;
using kyvo_test::ServiceProcess;

namespace {

// Select items are joined by a comma and eight blanks in the driver's texts.
std::string items(std::initializer_list<const char *> list) {
  std::string out;
  for (const char *i : list) {
    if (!out.empty()) out += ",        ";
    out += i;
  }
  return out;
}

// A complete statement: tests append a WHERE clause directly and filter on the aliases. Uppercase
// is needed because SHOW TABLES reports the type in lower case, as the filter on 'table' in the
// last CatalogTest case shows.
const std::string kTablesBase =
    "SELECT NULL AS TABLE_CAT, schema_name AS TABLE_SCHEM, name AS TABLE_NAME, "
    "com.zorvel.zsql.fn.Uppercase(type) AS TABLE_TYPE, description AS REMARKS FROM (SHOW TABLES)";

// The text stops inside the open parenthesis, so a test adds the table and closes it:
// "sales.orders);" for one table, "ALL)" plus a WHERE clause for a search. The order of the items
// fixes the indexes used in the assertions, such as 3 for COLUMN_NAME, 10 for NULLABLE and 16 for
// ORDINAL_POSITION; moving an item shifts them.
const std::string kColumnsBase =
    "SELECT " +
    items({"NULL as TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
           "column_name as COLUMN_NAME", "odbc_data_type as DATA_TYPE",
           "odbc_type_name as TYPE_NAME", "odbc_column_size as COLUMN_SIZE",
           "odbc_buffer_length as BUFFER_LENGTH", "scale as DECIMAL_DIGITS",
           "odbc_radix as NUM_PREC_RADIX", "nullable as NULLABLE", "description as REMARKS",
           "default_value as COLUMN_DEF", "odbc_sql_data_type as SQL_DATA_TYPE",
           "odbc_sql_date_time_sub_type as SQL_DATETIME_SUB", "octet_length as CHAR_OCTET_LENGTH",
           "ordinal as ORDINAL_POSITION", "is_nullable as IS_NULLABLE"}) +
    " FROM (SHOW TABLE ";

// Also left open for a table name. KEY_SEQ is at index 4 and PK_NAME at index 5, and the
// CatalogKeys test at the end relies on the same positions.
const std::string kKeysBase =
    "SELECT " +
    items({"NULL AS TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
           "column_name as COLUMN_NAME", "ordinal as KEY_SEQ", "name as PK_NAME"}) +
    " FROM (SHOW KEYS ";

// There is no blank after KEYS because the argument is optional: ")" lists the foreign keys of all
// tables, " sales.customers)" those that refer to that table. Indexes 0 to 3 describe the
// referenced side, 4 to 7 the referring side, 11 is FK_NAME and 12 PK_NAME.
const std::string kForeignBase =
    "SELECT " +
    items({"null as PKTABLE_CAT", "primary_schema_name as PKTABLE_SCHEM",
           "primary_table_name as PKTABLE_NAME", "primary_column_name as PKCOLUMN_NAME",
           "null as FKTABLE_CAT", "foreign_schema_name as FKTABLE_SCHEM",
           "foreign_table_name as FKTABLE_NAME", "foreign_column_name as FKCOLUMN_NAME",
           "ordinal as KEY_SEQ", "update_rule as UPDATE_RULE", "delete_rule as DELETE_RULE",
           "foreign_name as FK_NAME", "primary_name as PK_NAME",
           "deferrability as DEFERRABILITY"}) +
    " FROM (SHOW FOREIGN KEYS";

// Left open for a table name. The assertions use index 3 for NON_UNIQUE, 5 for INDEX_NAME, 7 for
// the position within the index, 8 for the column and 9 for the sort direction.
const std::string kStatisticsBase =
    "SELECT " +
    items({"NULL AS TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
           "non_unique as NON_UNIQUE", "index_qualifier as INDEX_QUALIFIER",
           "index_name as INDEX_NAME", "type as TYPE", "ordinal as ORDINAL_POSITION",
           "column_name as COLUMN_NAME", "asc_or_desc as ASC_OR_DESC", "cardinality as CARDINALITY",
           "pages as PAGES", "filter_condition as FILTER_CONDITION"}) +
    " FROM (SHOW STATISTICS ";

// Closed with a semicolon, so nothing can be appended. The blank after GRANTEE is part of the text
// sent, yet the column must come back as plain "GRANTEE". The kind of privilege, such as SELECT,
// is taken from `type` and lands at index 6, while the source column `privilege` feeds REMARKS.
const std::string kTablePrivileges =
    "SELECT " +
    items({"NULL as TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
           "grantor as GRANTOR", "grantee as GRANTEE ", "privilege as REMARKS",
           "type as PRIVILEGE"}) +
    " FROM (SHOW PRIVILEGES);";

// The same list with COLUMN_NAME added at index 3, which moves the later columns one place to the
// right. It is left open for a table name.
const std::string kColumnPrivilegesBase =
    "SELECT " +
    items({"NULL as TABLE_CAT", "schema_name as TABLE_SCHEM", "table_name as TABLE_NAME",
           "column_name as COLUMN_NAME", "grantor as GRANTOR", "grantee as GRANTEE ",
           "privilege as REMARKS", "type as PRIVILEGE"}) +
    " FROM (SHOW PRIVILEGES ";

// The parenthesis is closed but there is no semicolon, so the text runs as it is or with a WHERE
// clause on the source columns. odbc_sql_data_type is selected twice, as DATA_TYPE at index 1 and
// as SQL_DATA_TYPE at index 15.
const std::string kTypesBase =
    "SELECT " +
    items({"type_name as TYPE_NAME", "odbc_sql_data_type AS DATA_TYPE",
           "odbc_column_size as COLUMN_SIZE", "literal_prefix as LITERAL_PREFIX",
           "literal_suffix as LITERAL_SUFFIX", "create_parameters as CREATE_PARAMS",
           "nullable as NULLABLE", "case_sensitive as CASE_SENSITIVE", "searchable as SEARCHABLE",
           "unsigned_attr as UNSIGNED_ATTRIBUTE", "scaled as FIXED_PREC_SCALE",
           "auto_unique as AUTO_UNIQUE_VALUE", "localized_type_name as LOCAL_TYPE_NAME",
           "minimum_scale as MINIMUM_SCALE", "maximum_scale as MAXIMUM_SCALE",
           "odbc_sql_data_type as SQL_DATA_TYPE", "odbc_sql_data_sub_type as SQL_DATETIME_SUB",
           "radix as NUM_PREC_RADIX", "interval_precision as INTERVAL_PRECISION"}) +
    " FROM (SHOW TYPES)";

// Compared as a vector, so both the names and their order must match the items of kColumnsBase.
const std::vector<std::string> kColumnsNames = {
    "TABLE_CAT",         "TABLE_SCHEM",      "TABLE_NAME",    "COLUMN_NAME",    "DATA_TYPE",
    "TYPE_NAME",         "COLUMN_SIZE",      "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX",
    "NULLABLE",          "REMARKS",          "COLUMN_DEF",    "SQL_DATA_TYPE",  "SQL_DATETIME_SUB",
    "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};

// One service process and one logged-in session serve the whole suite, which saves a start per
// test. The tests only run queries, so they can run in any order; a test that created tables here
// would upset the exact table sets and row counts that the others expect.
class CatalogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Two in-memory schemas let the tests tell a search in one schema from a search in all. Tables
    // created without a prefix are expected in sales, and only staff goes to hr.
    svc_ = new ServiceProcess(
        {"--user", "alice:secret", "--schema", "sales=:memory:", "--schema", "hr=:memory:"});
    api_ = new Api(svc_->url());
    ASSERT_TRUE(api_->login());
    // Each table serves particular checks. The orders table supplies a cascading foreign key, a
    // decimal, a timestamp and a default; its index has one descending column. order_lines has a
    // two-column key and a reference that names no column. orderxlines exists because an unescaped
    // underscore in LIKE 'order_lines' would match it too. Adding a table or column here changes
    // expected counts further down.
    for (const char *sql :
         {"create table customers (id integer primary key, name varchar(40) not null, email text "
          "unique);",
          "create table orders (id integer primary key, customer_id integer not null references "
          "customers(id) on delete cascade, amount decimal(12,4), placed_at timestamp, note text "
          "default 'none');",
          "create index orders_by_customer on orders (customer_id, placed_at desc);",
          "create table order_lines (order_id integer references orders, line integer, sku "
          "varchar(20), primary key (order_id, line));",
          "create table orderxlines (a int);",
          "create view big_orders as select * from orders where amount > 100;",
          "create table hr.staff (id integer primary key, name text);"}) {
      // A rejected statement is recorded as a test failure by prepare or execute, so the returned
      // cursor id can be ignored.
      api_->run(sql);
    }
  }
  static void TearDownTestSuite() {
    // The client goes first, while the service still runs. Deleting the ServiceProcess then sends
    // SIGTERM and expects exit status 0, so an unclean stop of the shared service is reported
    // here, after the last test.
    delete api_;
    delete svc_;
  }
  // Rows of a catalog text, as the driver reads them.
  static Json::Value rows(const std::string &sql, std::vector<std::string> *names = nullptr) {
    Json::Value d = api_->query(sql);
    // The names come from the schema sent with the first page and not from the rows, so they can
    // be checked for an empty result as well.
    if (names) *names = column_names(d);
    return d["rows"];
  }
  // A set drops order and duplicates. Tests that care about either check the size or single rows
  // in addition.
  static std::set<std::string> column(const Json::Value &rows, int c) {
    std::set<std::string> s;
    for (const auto &r : rows) s.insert(r[c].asString());
    return s;
  }
  static ServiceProcess *svc_;
  static Api *api_;
};
ServiceProcess *CatalogTest::svc_ = nullptr;
Api *CatalogTest::api_ = nullptr;

TEST_F(CatalogTest, TablesCatalogsSchemasAndTypes) {
  std::vector<std::string> names;
  const std::vector<std::string> five = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE",
                                         "REMARKS"};
  // WHERE FALSE yields no rows, but the five column names must still arrive, since a caller needs
  // the result's shape even when it is empty.
  EXPECT_EQ(rows("SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS "
                 "TABLE_TYPE, NULL AS REMARKS WHERE FALSE",
                 &names)
                .size(),
            0u);
  EXPECT_EQ(names, five);
  Json::Value r = rows(
      "SELECT NULL AS TABLE_CAT, name AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS "
      "TABLE_TYPE, NULL AS REMARKS FROM (SHOW SCHEMAS)",
      &names);
  EXPECT_EQ(names, five);
  EXPECT_EQ(column(r, 1), (std::set<std::string>{"sales", "hr"}));
  // The values are spelled out in the statement itself, with a type declared for each column, so
  // the result does not depend on the tables. The NULLs must arrive as JSON null and not as empty
  // strings.
  r = rows(
      "select * from (table (TABLE_CAT string, TABLE_SCHEM string, TABLE_NAME string, "
      "TABLE_TYPE string, REMARKS string) values (NULL, NULL, NULL, 'TABLE', NULL))",
      &names);
  EXPECT_EQ(names, five);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0][0].isNull());
  EXPECT_EQ(r[0][3].asString(), "TABLE");
}

TEST_F(CatalogTest, TablesWithConditions) {
  std::vector<std::string> names;
  Json::Value r = rows(kTablesBase, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE",
                                             "REMARKS"}));
  // Without a condition the tables of both schemas and the view are listed together.
  EXPECT_EQ(column(r, 2), (std::set<std::string>{"customers", "orders", "order_lines",
                                                 "orderxlines", "big_orders", "staff"}));
  for (const auto &row : r) {
    EXPECT_TRUE(row[0].isNull());
    EXPECT_EQ(row[3].asString(), row[2].asString() == "big_orders" ? "VIEW" : "TABLE");
    EXPECT_EQ(row[1].asString(), row[2].asString() == "staff" ? "hr" : "sales");
  }
  // 'order%' has no leading wildcard, so big_orders stays out. The C++ literal \\_ reaches the
  // service as \_, which matches a real underscore only and therefore excludes orderxlines.
  // TABLE_CAT is NULL in every row, so LIKE on it selects nothing, and the doubled quote in
  // 'o''brien' must parse as one quote and simply find no table.
  struct Case {
    std::string where;
    std::set<std::string> tables;
  } cases[] = {
      {" WHERE TABLE_SCHEM LIKE 'sales' AND TABLE_NAME LIKE 'order%'",
       {"orders", "order_lines", "orderxlines"}},
      {" WHERE TABLE_NAME LIKE 'order\\_lines'", {"order_lines"}},  // the pattern escape
      {" WHERE TABLE_NAME = 'orders'", {"orders"}},
      {" WHERE TABLE_SCHEM LIKE 'sales' AND TABLE_TYPE IN ('VIEW')", {"big_orders"}},
      {" WHERE TABLE_CAT LIKE 'x'", {}},
      {" WHERE TABLE_NAME LIKE 'o''brien'", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(column(rows(kTablesBase + c.where), 2), c.tables) << c.where;
  }
}

TEST_F(CatalogTest, ColumnsOfOneTable) {
  std::vector<std::string> names;
  const Json::Value r = rows(kColumnsBase + "sales.orders);", &names);
  EXPECT_EQ(names, kColumnsNames);
  ASSERT_EQ(r.size(), 5u);
  // Rows are expected in declaration order, counted from 1, which is what allows the references
  // below to name rows by index.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i][16].asInt(), i + 1);  // ORDINAL_POSITION
  const Json::Value &id = r[0], &customer = r[1], &amount = r[2], &placed = r[3], &note = r[4];
  EXPECT_EQ(id[3].asString(), "id");
  EXPECT_EQ(id[4].asInt(), 4);   // SQL_INTEGER
  EXPECT_EQ(id[10].asInt(), 0);  // the rowid cannot be NULL
  EXPECT_EQ(customer[10].asInt(), 0);
  EXPECT_EQ(customer[17].asString(), "NO");
  EXPECT_EQ(amount[4].asInt(), 3);  // SQL_DECIMAL
  EXPECT_EQ(amount[5].asString(), "DECIMAL");
  // decimal(12,4) is reported as column size 12 and 4 decimal digits, counted in radix 10.
  EXPECT_EQ(amount[6].asInt(), 12);
  EXPECT_EQ(amount[8].asInt(), 4);
  EXPECT_EQ(amount[9].asInt(), 10);
  EXPECT_EQ(amount[10].asInt(), 1);
  EXPECT_EQ(amount[17].asString(), "YES");
  // ODBC describes a timestamp twice: as the concise type 93, and as the general type 9
  // (SQL_DATETIME) with the subcode 3 in the next two checks.
  EXPECT_EQ(placed[4].asInt(), 93);
  EXPECT_EQ(placed[13].asInt(), 9);  // SQL_DATETIME
  EXPECT_EQ(placed[14].asInt(), 3);
  EXPECT_EQ(note[4].asInt(), -10);  // SQL_WLONGVARCHAR: text of no declared length
  EXPECT_EQ(note[6].asInt(), 1073741823);
  // The default is reported as SQL text, so the quotes around the literal stay.
  EXPECT_EQ(note[12].asString(), "'none'");
  EXPECT_TRUE(note[15].isInt());  // CHAR_OCTET_LENGTH for text
  EXPECT_TRUE(amount[15].isNull());
  // Without a schema the table is looked for in every schema.
  EXPECT_EQ(rows(kColumnsBase + ".staff);").size(), 2u);
  // A table that does not exist has no columns (not an error).
  EXPECT_EQ(rows(kColumnsBase + "sales.nothing);").size(), 0u);
}

TEST_F(CatalogTest, ColumnsByPattern) {
  // ALL lists the columns of every table, and the WHERE clause outside the parenthesis does the
  // selection.
  const std::string all = kColumnsBase + "ALL)";
  Json::Value r =
      rows(all + " WHERE TABLE_SCHEM  LIKE  'sales' AND TABLE_NAME  LIKE  'order\\_%';");
  // The escaped underscore must directly follow "order", which rules out orders as well as
  // orderxlines. The three rows are order_id, line and sku.
  EXPECT_EQ(column(r, 2), (std::set<std::string>{"order_lines"}));
  EXPECT_EQ(r.size(), 3u);
  r = rows(all + " WHERE TABLE_NAME  LIKE  'cust%' AND COLUMN_NAME  LIKE  'e%';");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][3].asString(), "email");
  // hr holds only staff, so the columns of that one table are the full answer.
  r = rows(all + " WHERE TABLE_SCHEM  =  'hr';");
  EXPECT_EQ(column(r, 3), (std::set<std::string>{"id", "name"}));
}

TEST_F(CatalogTest, PrimaryAndForeignKeys) {
  std::vector<std::string> names;
  Json::Value r = rows(kKeysBase + "sales.order_lines);", &names);
  EXPECT_EQ(names, (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME",
                                             "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}));
  // A key over several columns gives one row per column, and KEY_SEQ numbers them as in primary
  // key (order_id, line).
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][3].asString(), "order_id");
  EXPECT_EQ(r[0][4].asInt(), 1);
  EXPECT_EQ(r[1][3].asString(), "line");
  EXPECT_EQ(r[1][4].asInt(), 2);
  // The table declares no name for its key, so only the presence of a name is checked.
  EXPECT_FALSE(r[0][5].asString().empty());
  EXPECT_EQ(rows(kKeysBase + "customers);").size(), 1u);

  // The argument is the referenced table: asking for customers returns the key declared in orders.
  r = rows(kForeignBase + " sales.customers);", &names);
  EXPECT_EQ(names.size(), 14u);
  EXPECT_EQ(names[3], "PKCOLUMN_NAME");
  EXPECT_EQ(names[13], "DEFERRABILITY");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2].asString(), "customers");
  EXPECT_EQ(r[0][3].asString(), "id");
  EXPECT_EQ(r[0][6].asString(), "orders");
  EXPECT_EQ(r[0][7].asString(), "customer_id");
  EXPECT_EQ(r[0][8].asInt(), 1);
  // ODBC codes the rules as numbers. The orders table declares only ON DELETE CASCADE, so the
  // update rule is the default, NO ACTION.
  EXPECT_EQ(r[0][9].asInt(), 3);   // ON UPDATE NO ACTION
  EXPECT_EQ(r[0][10].asInt(), 0);  // ON DELETE CASCADE
  // The condition uses the source column foreign_table_name and not the alias FKTABLE_NAME; both
  // kinds of name have to work after the closing parenthesis.
  r = rows(kForeignBase + ") WHERE foreign_table_name='order_lines';");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2].asString(), "orders");
  EXPECT_EQ(r[0][3].asString(), "id");  // implicit reference to the primary key
}

TEST_F(CatalogTest, Statistics) {
  std::vector<std::string> names;
  Json::Value r = rows(kStatisticsBase + "sales.orders);", &names);
  EXPECT_EQ(names.size(), 13u);
  EXPECT_EQ(names[5], "INDEX_NAME");
  // Both rows belong to one index, one for each of its columns. The integer primary key of orders
  // adds no row.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][5].asString(), "orders_by_customer");
  EXPECT_EQ(r[0][3].asInt(), 1);  // NON_UNIQUE
  EXPECT_EQ(r[0][8].asString(), "customer_id");
  EXPECT_EQ(r[0][9].asString(), "A");
  EXPECT_EQ(r[1][7].asInt(), 2);
  // placed_at is declared desc in the index and gives "D", while customer_id, with no direction,
  // gives "A" above.
  EXPECT_EQ(r[1][9].asString(), "D");
  r = rows(kStatisticsBase + "customers);");
  // Only the index behind the UNIQUE email column is listed; the primary key id adds none here
  // either.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][3].asInt(), 0);  // the UNIQUE email column
  EXPECT_EQ(r[0][8].asString(), "email");
}

TEST_F(CatalogTest, Privileges) {
  std::vector<std::string> names;
  Json::Value r = rows(kTablePrivileges, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR",
                                             "GRANTEE", "REMARKS", "PRIVILEGE"}));
  std::set<std::string> on_customers, on_view;
  for (const auto &row : r) {
    // The only user of this service is alice, so she must be the grantee in every row.
    EXPECT_EQ(row[4].asString(), "alice");
    if (row[2].asString() == "customers") on_customers.insert(row[6].asString());
    if (row[2].asString() == "big_orders") on_view.insert(row[6].asString());
  }
  EXPECT_EQ(on_customers,
            (std::set<std::string>{"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}));
  // A view is reported as readable only, in contrast to the five privileges of a table.
  EXPECT_EQ(on_view, (std::set<std::string>{"SELECT"}));
  r = rows(kColumnPrivilegesBase + "customers);", &names);
  EXPECT_EQ(names.size(), 8u);
  // A column can appear once for each privilege. The set folds these rows together and leaves the
  // three columns of customers.
  EXPECT_EQ(column(r, 3), (std::set<std::string>{"id", "name", "email"}));
}

TEST_F(CatalogTest, ProceduresAndTypes) {
  std::vector<std::string> names;
  Json::Value r = rows(
      "select * from (table (PROCEDURE_CAT string, PROCEDURE_SCHEM string, PROCEDURE_NAME string, "
      "NUM_INPUT_PARAMS string, NUM_OUTPUT_PARAMS string, NUM_RESULT_SETS string, REMARKS string, "
      "PROCEDURE_TYPE string) values (NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'PROCEDURE'));",
      &names);
  EXPECT_EQ(names.size(), 8u);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][7].asString(), "PROCEDURE");
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(r[0][i].isNull());

  r = rows(kTypesBase + " WHERE odbc_sql_data_type != 0", &names);
  EXPECT_EQ(names.size(), 19u);
  EXPECT_EQ(names[1], "DATA_TYPE");
  // Lower than the negative type codes in use, such as -10 for long text, so the first row always
  // passes the order check.
  int previous = -1000;
  std::set<std::string> type_names;
  for (const auto &row : r) {
    EXPECT_NE(row[1].asInt(), 0);
    EXPECT_GE(row[1].asInt(), previous);  // ordered by DATA_TYPE
    previous = row[1].asInt();
    type_names.insert(row[0].asString());
  }
  for (const char *t : {"STRING", "INTEGER", "LONG", "DECIMAL", "DOUBLE", "DATE", "DATE_TIME"})
    EXPECT_EQ(type_names.count(t), 1u) << t;
  // -9 is SQL_WVARCHAR, text with a declared length. Several types may share a code, and the first
  // row is the one under test, so STRING has to lead.
  r = rows(kTypesBase + " WHERE odbc_sql_data_type = -9");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0][0].asString(), "STRING");
  // Long text has a type of its own, which creates a column of text without a length.
  r = rows(kTypesBase + " WHERE odbc_sql_data_type = -10");
  // An ASSERT, because the checks below read row 0 and mean nothing if the list is wrong or empty.
  ASSERT_EQ(column(r, 0), (std::set<std::string>{"STRING", "BYTES", "JSON"}));
  EXPECT_EQ(r[0][0].asString(), "STRING");  // the best match first
  // Without create parameters a column of this type is declared with no length.
  EXPECT_TRUE(r[0][5].isNull());
  r = rows(kTypesBase + " WHERE odbc_sql_data_type = 3");
  ASSERT_EQ(r.size(), 1u);
  // SQL_DECIMAL (3) takes two create parameters, and index 14 is its largest scale.
  EXPECT_EQ(r[0][5].asString(), "precision,scale");
  EXPECT_EQ(r[0][14].asInt(), 38);
}

TEST_F(CatalogTest, ShowCommandsCombineWithOrdinarySql) {
  // They are table sources: joinable, countable, usable in sub-queries.
  const Json::Value r = rows(
      "select t.name, count(c.column_name) from (SHOW TABLES) t join (SHOW TABLE ALL) c on "
      "c.table_name = t.name and c.schema_name = t.schema_name where t.type = 'table' group by "
      "t.name order by t.name;");
  // Five rows: customers, orders, order_lines, orderxlines and staff. The condition on type drops
  // the view big_orders.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0][0].asString(), "customers");
  // Sorting by name puts customers first, and the count covers id, name and email.
  EXPECT_EQ(r[0][1].asInt(), 3);
  // The command must also work as a statement of its own, with as many rows as the unfiltered
  // catalog text built on it.
  EXPECT_EQ(rows("SHOW TYPES").size(), rows(kTypesBase).size());
}

}  // namespace

namespace {

// Starts a service of its own, because it creates tables and these would change the listings that
// CatalogTest expects from its shared schema.
TEST(CatalogKeys, KeysAreReportedUnderTheirDeclaredConstraintNames) {
  ServiceProcess svc({"--user", "alice:secret"});
  Api api(svc.url());
  ASSERT_TRUE(api.login());
  api.run("create table shipments (id integer, CONSTRAINT shipments_key PRIMARY KEY (id));");
  // Both names are given at column level here. The quoted name contains a blank and must be
  // reported without its quotes, and the reference names no column, so it means the primary key of
  // shipments.
  api.run(
      "create table parcels (code text constraint \"Parcel Key\" primary key, shipment integer "
      "constraint to_shipment references shipments);");
  // The words CONSTRAINT and PRIMARY stand inside a string literal of the check and must not be
  // taken for a declaration. The key therefore gets the generated name pk_plain.
  api.run(
      "create table plain (id integer primary key, note text check (note <> 'CONSTRAINT x "
      "PRIMARY'));");
  struct Case {
    const char *table;
    const char *name;
  } cases[] = {{"shipments", "shipments_key"}, {"parcels", "Parcel Key"}, {"plain", "pk_plain"}};
  for (const auto &c : cases) {
    const Json::Value r = api.query(kKeysBase + c.table + ");")["rows"];
    ASSERT_EQ(r.size(), 1u) << c.table;
    EXPECT_EQ(r[0][5].asString(), c.name) << c.table;
  }
  // A foreign key names the primary key it refers to by the same name, and carries its
  // own declared name (SQLite numbers foreign keys from the last declared).
  const Json::Value fk = api.query(kForeignBase + " shipments);")["rows"];
  // Exactly one row, from parcels. This has to run before labels is created below, which adds two
  // more references to shipments.
  ASSERT_EQ(fk.size(), 1u);
  EXPECT_EQ(fk[0][12].asString(), "shipments_key");
  EXPECT_EQ(fk[0][11].asString(), "to_shipment");
  // Mixes three ways to declare a foreign key in one table: on the column without a name (c), on
  // the table with a name (b), and on the table without a name (a). Each declared name has to end
  // up with its own column.
  api.run(
      "create table labels (a integer, b text, c integer not null references shipments, "
      "constraint label_parcel foreign key (b) references parcels (code), foreign key (a) "
      "references shipments (id));");
  const Json::Value all = api.query(
      kForeignBase + ") WHERE foreign_table_name = 'labels' ORDER BY foreign_column_name;")["rows"];
  // Sorting by the referring column puts the rows in the order a, b, c, whatever order the keys
  // are numbered in.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0][7].asString(), "a");
  // rfind with position 0 tests for the prefix only, so the rest of the generated name is left
  // open.
  EXPECT_EQ(all[0][11].asString().rfind("fk_labels_", 0), 0u);  // no name declared
  EXPECT_EQ(all[1][7].asString(), "b");
  EXPECT_EQ(all[1][11].asString(), "label_parcel");
  EXPECT_EQ(all[2][7].asString(), "c");
  EXPECT_EQ(all[2][11].asString().rfind("fk_labels_", 0), 0u);
}

}  // namespace
