// What the catalog functions return for a small schema (a primary key, a foreign key, an index),
// through the Driver Manager against kyvo-local: the result column names and the values.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Checks ODBC catalog calls against a seeded schema of two tables, a foreign key, an index and a
// view. A test makes a catalog call on a statement, reads the column names from the result's
// description, then fetches the rows as text and compares them with literal expectations. Reading
// names leaves the cursor where it is, while reading rows runs it to the end, so one result gives
// up its values once. A statement used for several catalog calls has to be closed between them.
// The later tests run tables of cases with a new statement for each case instead.
class CatalogResultTest : public ServiceTest {
 protected:
  // The expected rows in the tests spell out this schema, so a table, view, index or column added
  // here changes several of them.
  void seed(SqliteDb &db) override {
    // NOT NULL on name is what the column test later sees as NULLABLE 0 and IS_NULLABLE NO.
    db.exec("CREATE TABLE customers(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL)");
    // The REFERENCES clause makes the one foreign key of the schema, and DECIMAL(10,2) supplies
    // the size 10 and the 2 decimal digits expected from SQLColumns.
    db.exec(
        "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES "
        "customers(id), total DECIMAL(10,2))");
    // An INTEGER PRIMARY KEY is SQLite's rowid and gets no index of its own, so this is the one
    // index the statistics test can find.
    db.exec("CREATE INDEX orders_by_customer ON orders(customer_id)");
    // The view's name contains "ord" just as the orders table's does, so a name pattern alone
    // cannot tell them apart and the table type has to.
    db.exec("CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100");
  }

  // Uses the description of the result only and fetches nothing, so the rows can still be read
  // afterwards.
  std::vector<std::string> column_names(SQLHSTMT s) {
    SQLSMALLINT n = 0;
    // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. If the call fails, n stays 0 and the list comes back empty.
    EXPECT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, s);
    std::vector<std::string> names;
    for (SQLUSMALLINT i = 1; i <= n; ++i) {
      // SQLDescribeColW takes this buffer's size in characters, not bytes, hence 128 and not
      // sizeof buf.
      SQLWCHAR buf[128] = {0};
      SQLSMALLINT len = 0;
      SQLDescribeColW(s, i, buf, 128, &len, nullptr, nullptr, nullptr, nullptr);
      names.push_back(U8(buf));
    }
    return names;
  }
  // Every row as text ("<null>" for NULL), at most 1000 rows.
  Rows rows(SQLHSTMT s) {
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    Rows out;
    // SQL_NO_DATA and a failed fetch both end the loop. The bound of 1000 keeps a result that
    // never ends from hanging the test.
    for (int r = 0; r < 1000 && SQL_SUCCEEDED(SQLFetch(s)); ++r) {
      std::vector<std::string> row;
      for (SQLUSMALLINT i = 1; i <= n; ++i) {
        // The buffer is cleared for each value, so nothing of the previous column can show
        // through. Text longer than 511 characters is cut.
        char buf[512] = {0};
        SQLLEN ind = 0;
        SQLGetData(s, i, SQL_C_CHAR, buf, sizeof buf, &ind);
        // The indicator decides, not the buffer: an empty string stays "" and remains distinct
        // from "<null>".
        row.push_back(ind == SQL_NULL_DATA ? "<null>" : buf);
      }
      out.push_back(row);
    }
    return out;
  }
  // The values of the named columns of every row.
  Rows pick(SQLHSTMT s, const std::vector<std::string> &wanted) {
    // The names are read first to turn the wanted ones into positions. The rows are then consumed,
    // so a second call on the same execution would find none left.
    const auto names = column_names(s);
    std::vector<size_t> idx;
    for (const auto &w : wanted) {
      // The search is case-sensitive. For "TABLE_NAME" in a SQLTables result it stops at 2; for an
      // absent name it stops at names.size().
      size_t i = 0;
      while (i < names.size() && names[i] != w) ++i;
      EXPECT_LT(i, names.size()) << "no column " << w;
      idx.push_back(i);
    }
    Rows out;
    for (const auto &row : rows(s)) {
      std::vector<std::string> picked;
      // An absent column has an index past the end of the row and yields "<missing>", so the
      // comparison fails readably instead of reading out of bounds.
      for (size_t i : idx) picked.push_back(i < row.size() ? row[i] : "<missing>");
      out.push_back(picked);
    }
    return out;
  }
  // ODBC declares its input strings as non-const pointers, hence the cast. The pointer is good
  // only while the string lives, so the tests keep their strings in named locals.
  static SQLWCHAR *w(const wstring16 &s) { return const_cast<SQLWCHAR *>(s.c_str()); }
};

TEST_F(CatalogResultTest, TablesListsTablesAndViewsWithTheirTypes) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(SQLTablesW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_HANDLE_STMT, s);
  EXPECT_EQ(column_names(s), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME",
                                                       "TABLE_TYPE", "REMARKS"}));
  Rows got = rows(s);
  // Makes the comparison independent of the order in which rows arrive. Catalog and schema are the
  // same in all three expected rows, so the sort is in effect by name: big_orders, customers,
  // orders.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Rows{{"<null>", "main", "big_orders", "VIEW", "<null>"},
                       {"<null>", "main", "customers", "TABLE", "<null>"},
                       {"<null>", "main", "orders", "TABLE", "<null>"}}));

  // Fetching to the end does not close the cursor. Without this close the next catalog call on the
  // same statement would be refused for an invalid cursor state.
  SQLFreeStmt(s, SQL_CLOSE);
  // "%ord%" matches orders and big_orders but not customers, and the type VIEW then drops orders,
  // which leaves one row. This shows that both filters apply together.
  const wstring16 views = W("VIEW"), pattern = W("%ord%");
  ASSERT_ODBC_OK(SQLTablesW(s, nullptr, 0, nullptr, 0, w(pattern), SQL_NTS, w(views), SQL_NTS),
                 SQL_HANDLE_STMT, s);
  EXPECT_EQ(pick(s, {"TABLE_NAME"}), (Rows{{"big_orders"}}));

  SQLFreeStmt(s, SQL_CLOSE);
  // A "%" as catalog with no schema or table named is ODBC's request to list the catalogs, not a
  // search for tables. The rows above carry a null catalog, so the list is expected to have no
  // entries.
  const wstring16 all = W("%"), none = W("");
  ASSERT_ODBC_OK(SQLTablesW(s, w(all), SQL_NTS, w(none), SQL_NTS, w(none), SQL_NTS, nullptr, 0),
                 SQL_HANDLE_STMT, s);
  // An enumeration keeps the five-column shape of SQLTables even when it has no rows.
  EXPECT_EQ(column_names(s).size(), 5u);
  EXPECT_TRUE(rows(s).empty());

  SQLFreeStmt(s, SQL_CLOSE);
  // The same request with "%" moved to the schema argument lists the schemas, of which main is the
  // only one.
  ASSERT_ODBC_OK(SQLTablesW(s, w(none), SQL_NTS, w(all), SQL_NTS, w(none), SQL_NTS, nullptr, 0),
                 SQL_HANDLE_STMT, s);
  EXPECT_EQ(pick(s, {"TABLE_SCHEM"}), (Rows{{"main"}}));

  SQLFreeStmt(s, SQL_CLOSE);
  // With "%" in the table type argument the call lists table types, and TABLE_TYPE is the column
  // that carries the answer.
  ASSERT_ODBC_OK(
      SQLTablesW(s, w(none), SQL_NTS, w(none), SQL_NTS, w(none), SQL_NTS, w(all), SQL_NTS),
      SQL_HANDLE_STMT, s);
  EXPECT_EQ(pick(s, {"TABLE_TYPE"}), (Rows{{"TABLE"}}));
}

TEST_F(CatalogResultTest, ColumnsDescribesEachColumnOfATableOrAPattern) {
  SQLHSTMT s = alloc_stmt();
  const wstring16 orders = W("orders"), main = W("main");
  // A null column name asks for all columns of the table, while schema and table are given by
  // their exact names.
  ASSERT_ODBC_OK(SQLColumnsW(s, nullptr, 0, w(main), SQL_NTS, w(orders), SQL_NTS, nullptr, 0),
                 SQL_HANDLE_STMT, s);
  // Applications often read catalog results by position, so the order of these 18 names matters as
  // much as their spelling.
  EXPECT_EQ(column_names(s),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME",
                                      "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH",
                                      "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS",
                                      "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                                      "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"}));
  // Type 4 is SQL_INTEGER, whose size of 10 is the digits of 2147483647, and type 3 is SQL_DECIMAL
  // with the declared 10 and 2. The rows are not sorted first, so they must arrive in ordinal
  // order.
  EXPECT_EQ(pick(s, {"TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "COLUMN_SIZE", "DECIMAL_DIGITS",
                     "ORDINAL_POSITION"}),
            (Rows{{"orders", "id", "4", "10", "0", "1"},
                  {"orders", "customer_id", "4", "10", "0", "2"},
                  {"orders", "total", "3", "10", "2", "3"}}));

  // A pattern reads every table and keeps the matching ones; one column by name.
  SQLFreeStmt(s, SQL_CLOSE);
  // "cust%" leaves only customers and the column name then leaves one of its two columns, so a
  // single row shows both filters at work.
  const wstring16 pattern = W("cust%"), name = W("name");
  ASSERT_ODBC_OK(SQLColumnsW(s, nullptr, 0, nullptr, 0, w(pattern), SQL_NTS, w(name), SQL_NTS),
                 SQL_HANDLE_STMT, s);
  // The two nullability columns must agree: "0" is SQL_NO_NULLS, and "NO" says the same in words.
  EXPECT_EQ(pick(s, {"TABLE_NAME", "COLUMN_NAME", "NULLABLE", "IS_NULLABLE"}),
            (Rows{{"customers", "name", "0", "NO"}}));
}

TEST_F(CatalogResultTest, KeysForeignKeysAndStatisticsOfTheSchema) {
  SQLHSTMT s = alloc_stmt();
  const wstring16 orders = W("orders"), customers = W("customers");
  ASSERT_ODBC_OK(SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS), SQL_HANDLE_STMT,
                 s);
  EXPECT_EQ(column_names(s), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME",
                                                       "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}));
  // CREATE TABLE gives the key no name, yet PK_NAME is expected to be pk_orders. KEY_SEQ counts
  // key columns from 1.
  EXPECT_EQ(rows(s), (Rows{{"<null>", "main", "orders", "id", "1", "pk_orders"}}));

  // Asks for the same relation from both ends: first the keys elsewhere that refer to customers,
  // then the keys that orders itself holds. With one foreign key in the schema both questions have
  // the same answer.
  for (bool by_fk_table : {false, true}) {
    SCOPED_TRACE(by_fk_table ? "foreign-key table" : "primary-key table");
    // Closing at the top of the loop covers the primary key result on the first pass and the
    // previous foreign key result on the second.
    SQLFreeStmt(s, SQL_CLOSE);
    // The first three names describe the primary-key table and the last three the foreign-key
    // table. Only one side is filled in each call, and the null side leaves that end open.
    SQLRETURN rc = by_fk_table ? SQLForeignKeysW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                                 nullptr, 0, w(orders), SQL_NTS)
                               : SQLForeignKeysW(s, nullptr, 0, nullptr, 0, w(customers), SQL_NTS,
                                                 nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_ODBC_OK(rc, SQL_HANDLE_STMT, s);
    EXPECT_EQ(column_names(s),
              (std::vector<std::string>{"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME",
                                        "PKCOLUMN_NAME", "FKTABLE_CAT", "FKTABLE_SCHEM",
                                        "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE",
                                        "DELETE_RULE", "FK_NAME", "PK_NAME", "DEFERRABILITY"}));
    // The referenced side comes first: customers.id is the primary key and orders.customer_id the
    // column that points to it.
    EXPECT_EQ(
        pick(s, {"PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ"}),
        (Rows{{"customers", "id", "orders", "customer_id", "1"}}));
  }

  SQLFreeStmt(s, SQL_CLOSE);
  // SQL_INDEX_ALL asks for unique and non-unique indexes alike, and SQL_QUICK lets the driver
  // leave out cardinality and page counts that are not at hand.
  ASSERT_ODBC_OK(
      SQLStatisticsW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
      SQL_HANDLE_STMT, s);
  const auto names = column_names(s);
  // An ASSERT, because the lines below index into the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(names.size(), 13u);
  // The vector counts from 0 and ODBC from 1, so index 5 is column 6 and index 8 is column 9.
  EXPECT_EQ(names[5], "INDEX_NAME");
  EXPECT_EQ(names[8], "COLUMN_NAME");
  // NON_UNIQUE is "1" because the index was created without UNIQUE. Expecting exactly one row also
  // rules out a row of statistics for the table itself.
  EXPECT_EQ(pick(s, {"INDEX_NAME", "COLUMN_NAME", "NON_UNIQUE"}),
            (Rows{{"orders_by_customer", "customer_id", "1"}}));
}

TEST_F(CatalogResultTest, TypesProceduresAndPrivileges) {
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(SQLGetTypeInfoW(s, SQL_ALL_TYPES), SQL_HANDLE_STMT, s);
  const Rows types = pick(s, {"TYPE_NAME", "DATA_TYPE"});
  // The loop below would pass without checking anything on an empty list, so emptiness has to fail
  // first. The same guard stands before the other loops of this test.
  ASSERT_FALSE(types.empty());
  // 0 is SQL_UNKNOWN_TYPE, which an application could not use to bind or create a column.
  for (const auto &t : types) EXPECT_NE(t[1], "0") << t[0];

  SQLFreeStmt(s, SQL_CLOSE);
  // Naming one type instead of SQL_ALL_TYPES must filter the list: every row then carries 4, the
  // value of SQL_INTEGER.
  ASSERT_ODBC_OK(SQLGetTypeInfoW(s, SQL_INTEGER), SQL_HANDLE_STMT, s);
  const Rows integers = pick(s, {"DATA_TYPE"});
  ASSERT_FALSE(integers.empty());
  for (const auto &t : integers) EXPECT_EQ(t[0], "4");

  // No procedures exist: the result has the columns of SQLProcedures and no row.
  SQLFreeStmt(s, SQL_CLOSE);
  ASSERT_ODBC_OK(SQLProceduresW(s, nullptr, 0, nullptr, 0, nullptr, 0), SQL_HANDLE_STMT, s);
  const auto proc_names = column_names(s);
  // The column count and the names at both spot-checked positions must hold although there is no
  // row to read.
  ASSERT_EQ(proc_names.size(), 8u);
  EXPECT_EQ(proc_names[2], "PROCEDURE_NAME");
  EXPECT_EQ(proc_names[7], "PROCEDURE_TYPE");
  EXPECT_TRUE(rows(s).empty());

  SQLFreeStmt(s, SQL_CLOSE);
  const wstring16 customers = W("customers");
  ASSERT_ODBC_OK(SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, w(customers), SQL_NTS),
                 SQL_HANDLE_STMT, s);
  Rows privs = pick(s, {"TABLE_NAME", "PRIVILEGE"});
  ASSERT_FALSE(privs.empty());
  // Only the restriction to the named table is checked here, not which privileges are listed.
  for (const auto &p : privs) EXPECT_EQ(p[0], "customers");

  SQLFreeStmt(s, SQL_CLOSE);
  const wstring16 column = W("name");
  ASSERT_ODBC_OK(
      SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, w(customers), SQL_NTS, w(column), SQL_NTS),
      SQL_HANDLE_STMT, s);
  // Reuses privs for the column list, now with COLUMN_NAME first, so p[0] below means the column
  // and no longer the table.
  privs = pick(s, {"COLUMN_NAME", "PRIVILEGE"});
  ASSERT_FALSE(privs.empty());
  for (const auto &p : privs) EXPECT_EQ(p[0], "name");
}

// Text of no declared length is long text alike in the type list, in SQLColumns and in a
// result's description, so that applications find a type for it and read it in pieces.
TEST_F(CatalogResultTest, LongTextAgreesAcrossTheTypeListColumnsAndResults) {
  // The table has to exist before the catalog calls below. It pairs a text column without a length
  // with one of 20 characters, so the two cases can be compared side by side.
  exec("CREATE TABLE notes(body TEXT, title VARCHAR(20))");
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(SQLGetTypeInfoW(s, SQL_WLONGVARCHAR), SQL_HANDLE_STMT, s);
  const Rows types = pick(s, {"TYPE_NAME", "DATA_TYPE"});
  ASSERT_FALSE(types.empty());
  // The first row matters because applications commonly take the first type offered for a code.
  // The loop below then requires -10, SQL_WLONGVARCHAR, of all rows.
  EXPECT_EQ(types[0][0], "STRING");
  for (const auto &t : types) EXPECT_EQ(t[1], "-10") << t[0];

  SQLFreeStmt(s, SQL_CLOSE);
  const wstring16 notes = W("notes");
  ASSERT_ODBC_OK(SQLColumnsW(s, nullptr, 0, nullptr, 0, w(notes), SQL_NTS, nullptr, 0),
                 SQL_HANDLE_STMT, s);
  const Rows cols = pick(s, {"COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE"});
  ASSERT_EQ(cols.size(), 2u);
  // Both columns are named STRING, so only the code and the size separate them: -10 with
  // 1073741823 for body, -9 (SQL_WVARCHAR) with the declared 20 for title.
  EXPECT_EQ(cols[0], (std::vector<std::string>{"body", "-10", "STRING", "1073741823"}));
  EXPECT_EQ(cols[1], (std::vector<std::string>{"title", "-9", "STRING", "20"}));

  SQLFreeStmt(s, SQL_CLOSE);
  ASSERT_ODBC_OK(exec_direct(s, "SELECT body, title FROM notes"), SQL_HANDLE_STMT, s);
  // The same codes and sizes as in the SQLColumns rows above, now as numbers and in the order of
  // the SELECT list.
  struct Expected {
    SQLSMALLINT type;
    SQLULEN size;
  } expected[] = {{SQL_WLONGVARCHAR, 1073741823}, {SQL_WVARCHAR, 20}};
  for (SQLUSMALLINT c = 1; c <= 2; ++c) {
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // The name is not wanted, so its buffer is null with length 0; type and size are still filled
    // in.
    ASSERT_ODBC_OK(SQLDescribeColW(s, c, nullptr, 0, nullptr, &type, &size, &digits, &nullable),
                   SQL_HANDLE_STMT, s);
    EXPECT_EQ(type, expected[c - 1].type) << "column " << c;
    EXPECT_EQ(size, expected[c - 1].size) << "column " << c;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace

namespace {

// The privilege lists have ODBC's columns: the privilege sixth, whether it is grantable seventh
// (COLUMN_NAME fourth for columns).
TEST_F(CatalogResultTest, PrivilegesHaveOdbcsColumns) {
  SQLHSTMT s = alloc_stmt();
  const wstring16 customers = W("customers");
  ASSERT_ODBC_OK(SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, w(customers), SQL_NTS),
                 SQL_HANDLE_STMT, s);
  EXPECT_EQ(column_names(s),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR",
                                      "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"}));
  Rows got = rows(s);
  ASSERT_FALSE(got.empty());
  std::vector<std::string> privileges;
  for (const auto &r : got) {
    // Index 5 is PRIVILEGE, the sixth column, and index 6 is IS_GRANTABLE.
    privileges.push_back(r[5]);
    EXPECT_EQ(r[6], "NO");
  }
  // Only the presence of SELECT and DELETE is required, so further privileges or another order do
  // not break the test.
  EXPECT_NE(std::find(privileges.begin(), privileges.end(), "SELECT"), privileges.end());
  EXPECT_NE(std::find(privileges.begin(), privileges.end(), "DELETE"), privileges.end());

  SQLFreeStmt(s, SQL_CLOSE);
  ASSERT_ODBC_OK(SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, w(customers), SQL_NTS, nullptr, 0),
                 SQL_HANDLE_STMT, s);
  EXPECT_EQ(column_names(s),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME",
                                      "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"}));
  got = rows(s);
  ASSERT_FALSE(got.empty());
  for (const auto &r : got) {
    // DELETE is not in this set because it acts on whole rows and cannot be granted on a single
    // column. The extra COLUMN_NAME moves the privilege from index 5 to 6.
    EXPECT_TRUE(r[6] == "SELECT" || r[6] == "INSERT" || r[6] == "UPDATE" || r[6] == "REFERENCES")
        << r[6];
    EXPECT_EQ(r[7], "NO");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A null pointer restricts nothing; an empty pattern matches only the empty name, so nothing
// here; the enumerations (all catalogs, all schemas, all table types) with the other arguments
// empty still list what they list.
TEST_F(CatalogResultTest, EmptyPatternsMatchOnlyEmptyNames) {
  // The lambdas below capture these strings by reference, so they must be declared before the
  // cases and outlive them.
  const wstring16 empty = W(""), all = W("%"), orders = W("orders"), id = W("id");
  struct Case {
    const char *what;
    std::function<SQLRETURN(SQLHSTMT)> call;
    bool rows_expected;
  };
  // Null and empty arguments both pass length 0, so the pointer alone tells them apart. An empty
  // catalog still finds tables because theirs is null, while an empty schema finds none because
  // they belong to main.
  const Case cases[] = {
      {"tables, all empty",
       [&](SQLHSTMT s) {
         return SQLTablesW(s, w(empty), 0, w(empty), 0, w(empty), 0, w(empty), 0);
       },
       false},
      {"tables, all null",
       [&](SQLHSTMT s) { return SQLTablesW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       true},
      {"tables, empty table",
       [&](SQLHSTMT s) { return SQLTablesW(s, nullptr, 0, nullptr, 0, w(empty), 0, nullptr, 0); },
       false},
      {"tables, empty catalog only",
       [&](SQLHSTMT s) { return SQLTablesW(s, w(empty), 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       true},
      {"all schemas",
       [&](SQLHSTMT s) {
         // Here the empty table name does not filter: "%" as schema turns the call into a list of
         // schemas. Treated as a search it would match nothing, and the case expects rows.
         return SQLTablesW(s, w(empty), 0, w(all), SQL_NTS, w(empty), 0, w(empty), 0);
       },
       true},
      {"all table types",
       [&](SQLHSTMT s) {
         return SQLTablesW(s, w(empty), 0, w(empty), 0, w(empty), 0, w(all), SQL_NTS);
       },
       true},
      {"columns, all empty",
       [&](SQLHSTMT s) {
         return SQLColumnsW(s, w(empty), 0, w(empty), 0, w(empty), 0, w(empty), 0);
       },
       false},
      {"columns, empty column",
       [&](SQLHSTMT s) {
         // Differs from the "null column" case below only in the last pointer, and the expected
         // outcome flips from no rows to some.
         return SQLColumnsW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, w(empty), 0);
       },
       false},
      {"columns, null column",
       [&](SQLHSTMT s) {
         return SQLColumnsW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, nullptr, 0);
       },
       true},
      {"columns, empty schema",
       [&](SQLHSTMT s) {
         return SQLColumnsW(s, nullptr, 0, w(empty), 0, w(orders), SQL_NTS, nullptr, 0);
       },
       false},
      {"column privileges, empty column",
       [&](SQLHSTMT s) {
         return SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, w(empty), 0);
       },
       false},
      {"column privileges, a column",
       [&](SQLHSTMT s) {
         return SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, w(id), SQL_NTS);
       },
       true},
      {"table privileges, empty table",
       [&](SQLHSTMT s) { return SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, w(empty), 0); },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new statement per case keeps a cursor left open by one case from disturbing the next.
    SQLHSTMT s = alloc_stmt();
    ASSERT_ODBC_OK(c.call(s), SQL_HANDLE_STMT, s);
    EXPECT_EQ(!rows(s).empty(), c.rows_expected);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// What SQLDescribeCol should answer for one column. Entries are matched by position, so a list has
// to start at the result's first column and may stop early but not skip one.
struct ColumnShape {
  const char *name;
  SQLSMALLINT type;
  SQLULEN size;  // 0: not checked (numbers)
  SQLSMALLINT nullable;
};

// The catalog results are described as ODBC lists their columns: names are text of 128
// characters, numbers SMALLINT or INTEGER, and the columns ODBC says are never NULL say so.
TEST_F(CatalogResultTest, ResultColumnsAreDescribedAsOdbcListsThem) {
  const wstring16 orders = W("orders");
  struct Case {
    const char *what;
    std::function<SQLRETURN(SQLHSTMT)> call;
    std::vector<ColumnShape> columns;  // some of its columns, by position
  };
  const SQLSMALLINT kNull = SQL_NULLABLE, kNoNulls = SQL_NO_NULLS;
  // SQLTables is covered in full with five columns, SQLColumns by its first eleven of 18.
  // NON_UNIQUE is nullable because ODBC leaves it null in a row that describes the table and not
  // an index.
  const Case cases[] = {
      {"tables",
       [&](SQLHSTMT s) { return SQLTablesW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       {{"TABLE_CAT", SQL_WVARCHAR, 128, kNull},
        {"TABLE_SCHEM", SQL_WVARCHAR, 128, kNull},
        {"TABLE_NAME", SQL_WVARCHAR, 128, kNull},
        {"TABLE_TYPE", SQL_WVARCHAR, 128, kNull},
        {"REMARKS", SQL_WVARCHAR, 254, kNull}}},
      {"columns",
       [&](SQLHSTMT s) {
         return SQLColumnsW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, nullptr, 0);
       },
       {{"TABLE_CAT", SQL_WVARCHAR, 128, kNull},
        {"TABLE_SCHEM", SQL_WVARCHAR, 128, kNull},
        {"TABLE_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"COLUMN_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"DATA_TYPE", SQL_SMALLINT, 0, kNoNulls},
        {"TYPE_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"COLUMN_SIZE", SQL_INTEGER, 0, kNull},
        {"BUFFER_LENGTH", SQL_INTEGER, 0, kNull},
        {"DECIMAL_DIGITS", SQL_SMALLINT, 0, kNull},
        {"NUM_PREC_RADIX", SQL_SMALLINT, 0, kNull},
        {"NULLABLE", SQL_SMALLINT, 0, kNoNulls}}},
      {"primary keys",
       [&](SQLHSTMT s) { return SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS); },
       {{"TABLE_CAT", SQL_WVARCHAR, 128, kNull},
        {"TABLE_SCHEM", SQL_WVARCHAR, 128, kNull},
        {"TABLE_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"COLUMN_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"KEY_SEQ", SQL_SMALLINT, 0, kNoNulls}}},
      {"statistics",
       [&](SQLHSTMT s) {
         return SQLStatisticsW(s, nullptr, 0, nullptr, 0, w(orders), SQL_NTS, SQL_INDEX_ALL,
                               SQL_QUICK);
       },
       {{"TABLE_CAT", SQL_WVARCHAR, 128, kNull},
        {"TABLE_SCHEM", SQL_WVARCHAR, 128, kNull},
        {"TABLE_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"NON_UNIQUE", SQL_SMALLINT, 0, kNull},
        {"INDEX_QUALIFIER", SQL_WVARCHAR, 128, kNull},
        {"INDEX_NAME", SQL_WVARCHAR, 128, kNull},
        {"TYPE", SQL_SMALLINT, 0, kNoNulls}}},
      {"type info",
       [&](SQLHSTMT s) { return SQLGetTypeInfoW(s, SQL_ALL_TYPES); },
       {{"TYPE_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"DATA_TYPE", SQL_SMALLINT, 0, kNoNulls},
        {"COLUMN_SIZE", SQL_INTEGER, 0, kNull}}},
      {"special columns",
       [&](SQLHSTMT s) {
         // SQL_BEST_ROWID asks for the columns that best identify a row, SQL_SCOPE_CURROW for the
         // shortest validity of that identity, and SQL_NULLABLE admits columns that may be null.
         return SQLSpecialColumnsW(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, w(orders), SQL_NTS,
                                   SQL_SCOPE_CURROW, SQL_NULLABLE);
       },
       {{"SCOPE", SQL_SMALLINT, 0, kNull},
        {"COLUMN_NAME", SQL_WVARCHAR, 128, kNoNulls},
        {"DATA_TYPE", SQL_SMALLINT, 0, kNoNulls}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SQLHSTMT s = alloc_stmt();
    ASSERT_ODBC_OK(c.call(s), SQL_HANDLE_STMT, s);
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const ColumnShape &want = c.columns[i];
      SCOPED_TRACE(want.name);
      SQLWCHAR name[64] = {0};
      // ODBC's nullability values are 0, 1 and 2, so starting at -1 exposes a driver that leaves
      // the field unwritten.
      SQLSMALLINT type = 0, digits = 0, nullable = -1;
      SQLULEN size = 0;
      // Plain SQL_SUCCESS is required, so a name too long for the 64 characters, reported as
      // success with information, fails too.
      ASSERT_EQ(SQLDescribeColW(s, static_cast<SQLUSMALLINT>(i + 1), name, 64, nullptr, &type,
                                &size, &digits, &nullable),
                SQL_SUCCESS);
      EXPECT_EQ(U8(name), want.name);
      EXPECT_EQ(type, want.type);
      if (want.size != 0) {
        EXPECT_EQ(size, want.size);
      }
      EXPECT_EQ(nullable, want.nullable);
    }
    // The values read as the types say.
    if (SQL_SUCCEEDED(SQLFetch(s))) {
      for (size_t i = 0; i < c.columns.size(); ++i) {
        // Only the SMALLINT columns are read, in ascending order, which is the order SQLGetData
        // guarantees without driver extensions.
        if (c.columns[i].type != SQL_SMALLINT) continue;
        SQLSMALLINT v = 0;
        SQLLEN ind = 0;
        // The value is not compared; the conversion succeeding is the check. A fixed-size C type
        // ignores the buffer length of 0, but the indicator is needed because a nullable column
        // would otherwise fail on NULL.
        EXPECT_ODBC_OK(SQLGetData(s, static_cast<SQLUSMALLINT>(i + 1), SQL_C_SSHORT, &v, 0, &ind),
                       SQL_HANDLE_STMT, s);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

}  // namespace
