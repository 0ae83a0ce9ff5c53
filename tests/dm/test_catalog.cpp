// The SQL texts the catalog functions send, through the Driver Manager against kyvo-local: each
// function with a table of argument cases, compared with the prepare request's "command".

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <sstream>
#include <string>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

// Each expected text is compared as a whole, so every blank counts. This constant has to stay
// above the ones built from it, because namespace-scope strings in a file are initialized from top
// to bottom.
const std::string kSep = ",        ";  // eight blanks after each comma of the long select lists

// The parenthesis of SHOW TABLES is already closed here, so a case appends either nothing or "
// WHERE ...". This list is written with single blanks after its commas and does not use kSep.
const std::string kTablesBase =
    "SELECT NULL AS TABLE_CAT, schema_name AS TABLE_SCHEM, name AS TABLE_NAME, "
    "com.zorvel.zsql.fn.Uppercase(type) AS TABLE_TYPE, description AS REMARKS FROM (SHOW TABLES)";

// Ends inside the open SHOW TABLE command. Each case supplies the table, the closing parenthesis
// and any filter: the tail "main.orders);" gives "(SHOW TABLE main.orders);", and "ALL);" asks for
// every table.
const std::string kColumnsBase =
    "SELECT NULL as TABLE_CAT" + kSep + "schema_name as TABLE_SCHEM" + kSep +
    "table_name as TABLE_NAME" + kSep + "column_name as COLUMN_NAME" + kSep +
    "odbc_data_type as DATA_TYPE" + kSep + "odbc_type_name as TYPE_NAME" + kSep +
    "odbc_column_size as COLUMN_SIZE" + kSep + "odbc_buffer_length as BUFFER_LENGTH" + kSep +
    "scale as DECIMAL_DIGITS" + kSep + "odbc_radix as NUM_PREC_RADIX" + kSep +
    "nullable as NULLABLE" + kSep + "description as REMARKS" + kSep +
    "default_value as COLUMN_DEF" + kSep + "odbc_sql_data_type as SQL_DATA_TYPE" + kSep +
    "odbc_sql_date_time_sub_type as SQL_DATETIME_SUB" + kSep + "octet_length as CHAR_OCTET_LENGTH" +
    kSep + "ordinal as ORDINAL_POSITION" + kSep + "is_nullable as IS_NULLABLE FROM (SHOW TABLE ";

// Also left open after SHOW KEYS, so that a case can add "main.orders);" or just "orders);".
const std::string kKeysBase = "SELECT NULL AS TABLE_CAT" + kSep + "schema_name as TABLE_SCHEM" +
                              kSep + "table_name as TABLE_NAME" + kSep +
                              "column_name as COLUMN_NAME" + kSep + "ordinal as KEY_SEQ" + kSep +
                              "name as PK_NAME FROM (SHOW KEYS ";

// Ends without a blank, unlike the other open bases. A case with a primary-key table brings its
// own blank (" main.customers);"), while one with only the foreign-key table closes the command at
// once (") WHERE ...").
const std::string kForeignBase =
    "SELECT null as PKTABLE_CAT" + kSep + "primary_schema_name as PKTABLE_SCHEM" + kSep +
    "primary_table_name as PKTABLE_NAME" + kSep + "primary_column_name as PKCOLUMN_NAME" + kSep +
    "null as FKTABLE_CAT" + kSep + "foreign_schema_name as FKTABLE_SCHEM" + kSep +
    "foreign_table_name as FKTABLE_NAME" + kSep + "foreign_column_name as FKCOLUMN_NAME" + kSep +
    "ordinal as KEY_SEQ" + kSep + "update_rule as UPDATE_RULE" + kSep +
    "delete_rule as DELETE_RULE" + kSep + "foreign_name as FK_NAME" + kSep +
    "primary_name as PK_NAME" + kSep + "deferrability as DEFERRABILITY FROM (SHOW FOREIGN KEYS";

const std::string kStatisticsBase =
    "SELECT NULL AS TABLE_CAT" + kSep + "schema_name as TABLE_SCHEM" + kSep +
    "table_name as TABLE_NAME" + kSep + "non_unique as NON_UNIQUE" + kSep +
    "index_qualifier as INDEX_QUALIFIER" + kSep + "index_name as INDEX_NAME" + kSep +
    "type as TYPE" + kSep + "ordinal as ORDINAL_POSITION" + kSep + "column_name as COLUMN_NAME" +
    kSep + "asc_or_desc as ASC_OR_DESC" + kSep + "cardinality as CARDINALITY" + kSep +
    "pages as PAGES" + kSep + "filter_condition as FILTER_CONDITION FROM (SHOW STATISTICS ";

const std::string kPrivilegesBase =
    "SELECT NULL as TABLE_CAT" + kSep + "schema_name as TABLE_SCHEM" + kSep +
    "table_name as TABLE_NAME" + kSep + "grantor as GRANTOR" + kSep + "grantee as GRANTEE" + kSep +
    "type as PRIVILEGE" + kSep + "privilege as IS_GRANTABLE FROM (SHOW PRIVILEGES)";

const std::string kColumnPrivilegesBase =
    "SELECT NULL as TABLE_CAT" + kSep + "schema_name as TABLE_SCHEM" + kSep +
    "table_name as TABLE_NAME" + kSep + "column_name as COLUMN_NAME" + kSep + "grantor as GRANTOR" +
    kSep + "grantee as GRANTEE" + kSep + "type as PRIVILEGE" + kSep +
    "privilege as IS_GRANTABLE FROM (SHOW PRIVILEGES ";

// A name argument: absent (null pointer) or a text.
struct Name {
  // Keeps a null pointer apart from an empty string, since text is empty in both cases. SQLTables
  // gives them different meanings: "%" with two empty strings asks for the catalog list, while
  // absent names just add no filter.
  bool present = false;
  wstring16 text;
  Name() = default;
  // Implicit on purpose, so that a case table can hold plain literals and nullptr. The null check
  // comes before W() sees the pointer.
  Name(const char *s) : present(s != nullptr), text(s ? W(s) : wstring16()) {}  // NOLINT
  // The pointer leads into text, so it is valid only as long as this Name lives and is not
  // changed. The cast is needed because the ODBC functions take non-const name pointers. The
  // method is not const, so it cannot be called on an element of a const case table.
  SQLWCHAR *ptr() { return present ? const_cast<SQLWCHAR *>(text.c_str()) : nullptr; }
};

class CatalogTextTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE orders(id INTEGER PRIMARY KEY, total DECIMAL(10,2))");
  }
  // The text of the last prepare request sent since the mark, without the final ';' that the
  // prepare request adds when a text has none.
  std::string sent_command() {
    const std::string body = last_body_to("/zdbc/prepared");
    Json::Value doc;
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(body);
    if (!Json::parseFromStream(b, in, &doc, &errs)) return "<no prepare: " + body + ">";
    return doc["command"].asString();
  }
  // Runs call on a fresh statement and returns what it sent. The statements stay allocated
  // until the test ends: a statement let go leaves its prepared statement to the connection,
  // and a later case of the same text would run that one without sending its text.
  std::string text_of(const std::function<SQLRETURN(SQLHSTMT)> &call, SQLRETURN *rc = nullptr) {
    SQLHSTMT s = alloc_stmt();
    held_.push_back(s);
    mark();
    const SQLRETURN r = call(s);
    if (rc != nullptr) *rc = r;
    return sent_command();
  }
  void TearDown() override {
    for (SQLHSTMT s : held_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    held_.clear();
    ExecFixture::TearDown();
  }
  std::vector<SQLHSTMT> held_;
  void set_metadata_id(bool on) {
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_METADATA_ID,
                                 reinterpret_cast<SQLPOINTER>(on ? SQL_TRUE : SQL_FALSE), 0),
              SQL_SUCCESS)
        << diag_text(SQL_HANDLE_DBC, dbc);
  }
};

// One SQLTables call: four name arguments, the matching mode and the expected text. With
// metadata_id off names are compared with LIKE, with it on they are compared with =.
struct TablesCase {
  Name catalog, schema, table, types;
  bool metadata_id;
  std::string sql;  // without the final ';'
};

TEST_F(CatalogTextTest, TablesSendsItsTextForEachArgumentCase) {
  // The first three cases are the special lists: "%" as catalog, schema or type, with the other
  // names empty or absent. Further down, "%" in all four arguments adds no filter at all. Given
  // names become conditions joined by AND, and the type list becomes an IN list whether or not its
  // entries arrive in quotes.
  const TablesCase cases[] = {
      {"%", "", "", nullptr, false,
       "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS TABLE_TYPE, "
       "NULL AS REMARKS WHERE FALSE"},
      {"", "%", "", nullptr, false,
       "SELECT NULL AS TABLE_CAT, name AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS TABLE_TYPE, "
       "NULL AS REMARKS FROM (SHOW SCHEMAS)"},
      {nullptr, nullptr, nullptr, "%", false,
       "select * from (table (TABLE_CAT string, TABLE_SCHEM string, TABLE_NAME string, "
       "TABLE_TYPE string, REMARKS string) values (NULL, NULL, NULL, 'TABLE', NULL))"},
      {nullptr, nullptr, nullptr, nullptr, false, kTablesBase},
      {"%", "%", "%", "%", false, kTablesBase},
      {nullptr, nullptr, "orders", nullptr, false, kTablesBase + " WHERE TABLE_NAME LIKE 'orders'"},
      {nullptr, nullptr, "orders", nullptr, true, kTablesBase + " WHERE TABLE_NAME = 'orders'"},
      {"cat", "main", "ord%", "TABLE", false,
       kTablesBase + " WHERE TABLE_CAT LIKE 'cat' AND TABLE_SCHEM LIKE 'main' AND TABLE_NAME "
                     "LIKE 'ord%' AND TABLE_TYPE IN ('TABLE')"},
      {nullptr, nullptr, nullptr, "TABLE,VIEW", false,
       kTablesBase + " WHERE TABLE_TYPE IN ('TABLE', 'VIEW')"},
      {nullptr, nullptr, nullptr, "'TABLE','VIEW'", false,
       kTablesBase + " WHERE TABLE_TYPE IN ('TABLE', 'VIEW')"},
      // A quote inside a name or a written literal is doubled, never ends the literal.
      {nullptr, nullptr, "o'brien", nullptr, false,
       kTablesBase + " WHERE TABLE_NAME LIKE 'o''brien'"},
      {nullptr, nullptr, nullptr, "'it''s'", false, kTablesBase + " WHERE TABLE_TYPE IN ('it''s')"},
  };
  // Each case is copied because ptr() needs a non-const Name.
  for (TablesCase c : cases) {
    SCOPED_TRACE(c.sql);
    set_metadata_id(c.metadata_id);
    // Starts as an error, so the check below passes only if text_of really stored the call's
    // result.
    SQLRETURN rc = SQL_ERROR;
    const std::string text = text_of(
        [&](SQLHSTMT s) {
          return SQLTablesW(s, c.catalog.ptr(), SQL_NTS, c.schema.ptr(), SQL_NTS, c.table.ptr(),
                            SQL_NTS, c.types.ptr(), SQL_NTS);
        },
        &rc);
    EXPECT_EQ(text, c.sql + ";");
    EXPECT_EQ(rc, SQL_SUCCESS);
  }
  // Puts the connection back to pattern matching, since the last case need not have left it that
  // way.
  set_metadata_id(false);
}

TEST_F(CatalogTextTest, TablesLogsTheResolvedLengthsAndTheComparison) {
  text_of([](SQLHSTMT s) {
    // The temporary strings made by W() live until the end of the full expression, which is long
    // enough for the call.
    return SQLTablesW(s, nullptr, 0, (SQLWCHAR *)W("main").c_str(), SQL_NTS,
                      (SQLWCHAR *)W("orders").c_str(), 3, nullptr, 0);
  });
  const std::string log = driver_log();
  // SQL_NTS is logged as the resolved length, 4 for "main". The explicit 3 stays as given although
  // "orders" has six characters, and absent names count as 0.
  EXPECT_NE(log.find("NameLengths: 0, 4, 3, 0"), std::string::npos);
  EXPECT_NE(log.find("SQL_ATTR_METADATA_ID = 0, compare is \" LIKE \""), std::string::npos);
  // Three units of "orders" are the table name; absent names are logged as NULL.
  EXPECT_NE(log.find(", NULL, main, ord, NULL) with rc = 0"), std::string::npos);
}

// One SQLColumns call without a catalog. The tail already contains the final semicolon, unlike the
// sql of TablesCase.
struct ColumnsCase {
  Name schema, table, column;
  bool metadata_id;
  std::string tail;  // what follows "SHOW TABLE "
};

TEST_F(CatalogTextTest, ColumnsSendsItsTextForEachArgumentCase) {
  // A plain table name goes straight into SHOW TABLE, and without a schema the dot still stands in
  // front of it. A pattern character in the schema or table switches to SHOW TABLE ALL, and both
  // names move into the WHERE clause. That also happens with metadata_id on: "ma%" still selects
  // ALL but is then compared with =. The two blanks on each side of the operator belong to the
  // text.
  const ColumnsCase cases[] = {
      {"main", "orders", nullptr, false, "main.orders);"},
      {nullptr, "orders", nullptr, false, ".orders);"},
      {"main", "orders", "total", false, "main.orders) WHERE COLUMN_NAME  LIKE  'total';"},
      {"main", "orders", "%", true, "main.orders) WHERE COLUMN_NAME  =  '%';"},
      // The backslash of an escaped pattern character is removed from a plain table name.
      {"main", "order\\_lines", nullptr, false, "main.order_lines);"},
      {"main", "ord%", nullptr, false,
       "ALL) WHERE TABLE_SCHEM  LIKE  'main' AND TABLE_NAME  LIKE  'ord%';"},
      {"ma%", "orders", "id", true,
       "ALL) WHERE TABLE_SCHEM  =  'ma%' AND TABLE_NAME  =  'orders' AND COLUMN_NAME  =  'id';"},
      {nullptr, "o'b%", nullptr, false, "ALL) WHERE TABLE_NAME  LIKE  'o''b%';"},
      // No table at all: every table's columns.
      {nullptr, nullptr, nullptr, false, "ALL);"},
      // A name that is not a plain identifier goes into the SHOW command as a quoted identifier,
      // so it cannot close the command or add SQL of its own.
      {nullptr, "x) UNION SELECT 1 --", nullptr, false, ".\"x) UNION SELECT 1 --\");"},
  };
  for (ColumnsCase c : cases) {
    SCOPED_TRACE(c.tail);
    set_metadata_id(c.metadata_id);
    const std::string text = text_of([&](SQLHSTMT s) {
      return SQLColumnsW(s, nullptr, 0, c.schema.ptr(), SQL_NTS, c.table.ptr(), SQL_NTS,
                         c.column.ptr(), SQL_NTS);
    });
    // Only the text is checked here; the return code is not asked for.
    EXPECT_EQ(text, kColumnsBase + c.tail);
  }
  set_metadata_id(false);
}

TEST_F(CatalogTextTest, KeysStatisticsPrivilegesProceduresAndTypesSendTheirTexts) {
  struct Case {
    std::function<SQLRETURN(SQLHSTMT)> call;
    std::string sql;
  };
  Name main = "main", orders = "orders", customers = "customers", quoted = "it's";
  const Case cases[] = {
      {[&](SQLHSTMT s) {
         return SQLPrimaryKeysW(s, nullptr, 0, main.ptr(), SQL_NTS, orders.ptr(), SQL_NTS);
       },
       kKeysBase + "main.orders);"},
      {[&](SQLHSTMT s) {
         return SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, orders.ptr(), SQL_NTS);
       },
       kKeysBase + "orders);"},
      {[&](SQLHSTMT s) {
         return SQLStatisticsW(s, nullptr, 0, main.ptr(), SQL_NTS, orders.ptr(), SQL_NTS,
                               SQL_INDEX_ALL, SQL_QUICK);
       },
       kStatisticsBase + "main.orders);"},
      {[&](SQLHSTMT s) {
         return SQLForeignKeysW(s, nullptr, 0, main.ptr(), SQL_NTS, customers.ptr(), SQL_NTS,
                                nullptr, 0, nullptr, 0, nullptr, 0);
       },
       kForeignBase + " main.customers);"},
      // Only the foreign-key table: every key, filtered on the referring table.
      {[&](SQLHSTMT s) {
         return SQLForeignKeysW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                orders.ptr(), SQL_NTS);
       },
       kForeignBase + ") WHERE foreign_table_name='orders';"},
      {[&](SQLHSTMT s) {
         return SQLForeignKeysW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                quoted.ptr(), SQL_NTS);
       },
       kForeignBase + ") WHERE foreign_table_name='it''s';"},
      {[&](SQLHSTMT s) { return SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, nullptr, 0); },
       kPrivilegesBase + ";"},
      {[&](SQLHSTMT s) {
         return SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, orders.ptr(), SQL_NTS, nullptr, 0);
       },
       kColumnPrivilegesBase + "orders);"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SQLRETURN rc = SQL_ERROR;
    EXPECT_EQ(text_of(c.call, &rc), c.sql);
    EXPECT_EQ(rc, SQL_SUCCESS);
  }
}

// SQLGetTypeInfo sends the driver's own type table as an inline table: the rows of the type asked
// for (an ODBC 2 datetime code standing for its ODBC 3 code), every row for SQL_ALL_TYPES.
TEST_F(CatalogTextTest, TypeInfoSendsTheRowsOfTheTypeAskedFor) {
  struct Case {
    SQLSMALLINT type;
    std::vector<std::string> rows;  // the start of each row sent, in order
  } cases[] = {
      {SQL_WVARCHAR, {"('STRING', -9,", "('BOOLEAN', -9,"}},
      {SQL_TYPE_TIMESTAMP,
       {"('DATE_TIME', 93, 23,", "('OFFSET_DATE_TIME', 93,", "('ZONED_DATE_TIME', 93,",
        "('INSTANT', 93,"}},
      {SQL_TIMESTAMP, {"('DATE_TIME', 93, 23,"}},
      {SQL_ALL_TYPES, {"('STRING', -10,", "('STRING', -9,", "('INTEGER', 4,", "('DATE', 91,"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string text = text_of([&](SQLHSTMT s) { return SQLGetTypeInfoW(s, c.type); });
    EXPECT_EQ(text.rfind("select * from (table (TYPE_NAME string, DATA_TYPE smallint,", 0), 0u)
        << text;
    size_t at = 0;
    for (const std::string &row : c.rows) {
      at = text.find(row, at);
      EXPECT_NE(at, std::string::npos) << row << " in " << text;
    }
    if (c.type != SQL_ALL_TYPES) {
      EXPECT_EQ(text.find("('INTEGER'"), std::string::npos) << text;
    }
  }
  // A type the driver does not have: the columns and no rows.
  const std::string none = text_of([](SQLHSTMT s) { return SQLGetTypeInfoW(s, SQL_BINARY); });
  EXPECT_NE(none.find("WHERE FALSE"), std::string::npos) << none;
}

TEST_F(CatalogTextTest, ColumnsFailureLeavesTheSingleGeneralErrorRecord) {
  // Makes the prepare request fail with a reason from the service, so that the test can tell
  // whether that reason reaches the application.
  Json::Value rule;
  rule["match"] = "/zdbc/prepared";
  rule["method"] = "POST";
  rule["status"] = 207;
  rule["body"] = R"({"exceptionMessage":"no such thing"})";
  inject(rule);
  SQLHSTMT s = alloc_stmt();
  EXPECT_EQ(
      SQLColumnsW(s, nullptr, 0, nullptr, 0, (SQLWCHAR *)W("orders").c_str(), SQL_NTS, nullptr, 0),
      SQL_ERROR);
  auto recs = diag_records(SQL_HANDLE_STMT, s);
  // Exactly one record, and its message is the general one: "no such thing" must not show up for
  // SQLColumns.
  ASSERT_EQ(recs.size(), 1u) << diag_text(SQL_HANDLE_STMT, s);
  EXPECT_EQ(recs[0].sqlstate, "HY000");
  EXPECT_EQ(recs[0].message, "[Zorvel][KYVO-ODBC] Error");
  // Another catalog function keeps the service's own reason.
  inject(rule);
  EXPECT_EQ(SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, (SQLWCHAR *)W("orders").c_str(), SQL_NTS),
            SQL_ERROR);
  // An ODBC call clears the records of the one before it on the same handle, so this state can
  // only come from SQLPrimaryKeys.
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_STMT, s, "42000")) << diag_text(SQL_HANDLE_STMT, s);
}

TEST_F(CatalogTextTest, BadNameArgumentsGiveARecordAndSendNothing) {
  SQLHSTMT s = alloc_stmt();
  mark();
  // 0xD800 is the first half of a surrogate pair. With the terminator right behind it, the name is
  // not valid UTF-16.
  const SQLWCHAR lone_surrogate[] = {0xD800, 0};
  EXPECT_EQ(SQLTablesW(s, nullptr, 0, nullptr, 0, const_cast<SQLWCHAR *>(lone_surrogate), SQL_NTS,
                       nullptr, 0),
            SQL_ERROR);
  EXPECT_FALSE(diag_records(SQL_HANDLE_STMT, s).empty());
  EXPECT_EQ(last_body_to("/zdbc/prepared"), "<none>");
}

// No row identifiers, no procedures: the service is asked for an empty result with the
// functions' columns.
TEST_F(CatalogTextTest, SpecialColumnsAndProcedureColumnsAnswerEmptyResults) {
  SQLHSTMT s = alloc_stmt();
  mark();
  ASSERT_ODBC_OK(
      SQLSpecialColumnsW(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLWCHAR *)W("orders").c_str(),
                         SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE),
      SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLProcedureColumnsW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
                 SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  EXPECT_FALSE(sent().empty());
}

}  // namespace
