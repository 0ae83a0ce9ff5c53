// Every ODBC 3 field of SQLColAttribute for a column of every service type, as the IRD reports it
// and, for the fields of the type, as SQLGetTypeInfo lists the type; and the type list as ODBC 2
// and ODBC 3 applications ask for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/service_fixture.h"

using namespace ztest;

namespace {

// Asks for column metadata by several routes and requires the answers to agree. A one-row table
// with many column types is selected, SQLColAttribute and the statement's implementation row
// descriptor are read into a common form and compared field by field, and the fields that belong
// to the type are then looked up in SQLGetTypeInfo. The type list is read on a second statement
// because the select's cursor stays open meanwhile. A further test reads that list from an ODBC 2
// and an ODBC 3 connection and stores a timestamp using the size it reports.
class ColumnAttributeTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    // Column i is the only one declared NOT NULL, and the nullability check singles it out by
    // name.
    db.exec(
        "CREATE TABLE every(b TINYINT, s SMALLINT, i INTEGER NOT NULL, l BIGINT, f FLOAT4, "
        "d DOUBLE, m DECIMAL(12,4), o BOOLEAN, dt DATE, tm TIME, ts TIMESTAMP, ot TIMETZ, "
        "odt TIMESTAMPTZ, zdt ZONED_DATE_TIME, ins INSTANT, v VARCHAR(40), t TEXT, y BLOB, "
        "j JSON)");
    // The values follow the column order above. A new column needs a value here, a place in the
    // test's SELECT list and an entry at the same position in its cases.
    db.exec(
        "INSERT INTO every VALUES (1, 2, 3, 4, 1.5, 2.5, 3.25, 1, '2021-03-04', '05:06:07', "
        "'2021-03-04 05:06:07.123', '05:06:07+01:00', '2021-03-04T05:06:07+01:00', "
        "'2021-03-04T05:06:07+01:00[Europe/Paris]', '2021-03-04T05:06:07Z', 'v', 't', X'01', "
        "'{}')");
  }
};

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 127 may have.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// How a field crosses SQLGetDescField (the widths ODBC gives the IRD's fields).
enum class Width { kText, kInt16, kInt32, kULen, kLen };

// The width is used for reading the descriptor, where the caller must know how many bytes were
// written. SQLColAttribute delivers all its numbers in one SQLLEN.
struct Field {
  SQLUSMALLINT id;
  Width width;
};

// Every ODBC 3 field of SQLColAttribute but SQL_DESC_COUNT (the result's, checked apart).
const Field kFields[] = {
    {SQL_DESC_AUTO_UNIQUE_VALUE, Width::kInt32},
    {SQL_DESC_BASE_COLUMN_NAME, Width::kText},
    {SQL_DESC_BASE_TABLE_NAME, Width::kText},
    {SQL_DESC_CASE_SENSITIVE, Width::kInt32},
    {SQL_DESC_CATALOG_NAME, Width::kText},
    {SQL_DESC_CONCISE_TYPE, Width::kInt16},
    {SQL_DESC_DISPLAY_SIZE, Width::kLen},
    {SQL_DESC_FIXED_PREC_SCALE, Width::kInt16},
    {SQL_DESC_LABEL, Width::kText},
    {SQL_DESC_LENGTH, Width::kULen},
    {SQL_DESC_LITERAL_PREFIX, Width::kText},
    {SQL_DESC_LITERAL_SUFFIX, Width::kText},
    {SQL_DESC_LOCAL_TYPE_NAME, Width::kText},
    {SQL_DESC_NAME, Width::kText},
    {SQL_DESC_NULLABLE, Width::kInt16},
    {SQL_DESC_NUM_PREC_RADIX, Width::kInt32},
    {SQL_DESC_OCTET_LENGTH, Width::kLen},
    {SQL_DESC_PRECISION, Width::kInt16},
    {SQL_DESC_SCALE, Width::kInt16},
    {SQL_DESC_SCHEMA_NAME, Width::kText},
    {SQL_DESC_SEARCHABLE, Width::kInt16},
    {SQL_DESC_TABLE_NAME, Width::kText},
    {SQL_DESC_TYPE, Width::kInt16},
    {SQL_DESC_TYPE_NAME, Width::kText},
    {SQL_DESC_UNNAMED, Width::kInt16},
    {SQL_DESC_UNSIGNED, Width::kInt16},
    {SQL_DESC_UPDATABLE, Width::kInt16},
};

// One answer: text for the text fields, a number for the others.
struct Answer {
  std::string text;
  // Stays 0 for text fields, as text stays empty for numeric ones, so two answers to one field can
  // be compared whole.
  SQLLEN number = 0;
  bool operator==(const Answer &o) const { return text == o.text && number == o.number; }
};

// Lets GoogleTest print both halves of an answer when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Answer &a) {
  return os << "\"" << a.text << "\"/" << a.number;
}

// Passes both a text buffer and a number for whatever field is asked; the field's width then
// decides which of them is kept.
Answer col_attribute(SQLHSTMT s, SQLUSMALLINT column, const Field &f) {
  Answer a;
  SQLWCHAR text[256] = {0};
  SQLSMALLINT length = 0;
  // The buffer length is in bytes for this function, so sizeof text is right here, unlike the
  // character counts SQLDescribeColW takes.
  const SQLRETURN rc = SQLColAttributeW(s, column, f.id, text, sizeof text, &length, &a.number);
  EXPECT_EQ(rc, SQL_SUCCESS) << "field " << f.id << ": " << diag_text(SQL_HANDLE_STMT, s);
  if (f.width == Width::kText) {
    a.text = U8(text);
    // Drops whatever the call may have left in the number, so that a text answer compares equal to
    // the one from the descriptor.
    a.number = 0;
    // The length is in bytes without the terminator, two per UTF-16 unit: "decimal" has 7
    // characters and must report 14. Counting by the UTF-8 size works because the names here are
    // ASCII.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * U8(text).size())) << "field " << f.id;
  }
  return a;
}

Answer desc_field(SQLHDESC ird, SQLSMALLINT column, const Field &f) {
  Answer a;
  // Bytes beyond the width written would show in the wider numbers.
  unsigned char buffer[512];
  // If only two bytes of a 32-bit field were written, the value 1 would read back on a
  // little-endian machine as 0xFFFF0001, which is -65535. Text gets zeros instead, so it is
  // terminated in any case.
  std::memset(buffer, f.width == Width::kText ? 0 : 0xff, sizeof buffer);
  SQLINTEGER length = 0;
  const SQLRETURN rc =
      SQLGetDescFieldW(ird, column, static_cast<SQLSMALLINT>(f.id), buffer, sizeof buffer, &length);
  EXPECT_EQ(rc, SQL_SUCCESS) << "field " << f.id << ": " << diag_text(SQL_HANDLE_DESC, ird);
  switch (f.width) {
    case Width::kText:
      a.text = U8(reinterpret_cast<const SQLWCHAR *>(buffer));
      break;
    case Width::kInt16: {
      SQLSMALLINT v;
      // Copying avoids reading the byte buffer through a pointer to another type, which alignment
      // and aliasing rules do not allow in general.
      std::memcpy(&v, buffer, sizeof v);
      a.number = v;
      break;
    }
    case Width::kInt32: {
      SQLINTEGER v;
      std::memcpy(&v, buffer, sizeof v);
      a.number = v;
      break;
    }
    case Width::kULen: {
      SQLULEN v;
      std::memcpy(&v, buffer, sizeof v);
      // SQLColAttribute returns signed numbers, so the unsigned length is converted to the same
      // type before the two are compared.
      a.number = static_cast<SQLLEN>(v);
      break;
    }
    case Width::kLen: {
      SQLLEN v;
      std::memcpy(&v, buffer, sizeof v);
      a.number = v;
      break;
    }
  }
  return a;
}

// The rows of SQLGetTypeInfo(type) by TYPE_NAME: each column as text, "" for NULL.
std::map<std::string, std::vector<std::string>> type_rows(SQLHSTMT s, SQLSMALLINT type) {
  // Keyed by the first column, so callers can find a type among several that share one code. If
  // two rows had the same name, the later one would remain.
  std::map<std::string, std::vector<std::string>> out;
  EXPECT_ODBC_OK(SQLGetTypeInfoW(s, type), SQL_HANDLE_STMT, s);
  SQLSMALLINT ncols = 0;
  EXPECT_EQ(SQLNumResultCols(s, &ncols), SQL_SUCCESS);
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(ncols); ++c) {
      char text[256] = {0};
      SQLLEN ind = 0;
      EXPECT_ODBC_OK(SQLGetData(s, c, SQL_C_CHAR, text, sizeof text, &ind), SQL_HANDLE_STMT, s);
      row.push_back(ind == SQL_NULL_DATA ? "" : text);
    }
    out[row[0]] = row;
  }
  // Closes the cursor so the caller can pass the same statement again for the next type.
  SQLFreeStmt(s, SQL_CLOSE);
  return out;
}

// The expected answers for one selected column. The concise type also serves as the filter when
// the type list is read, and the type name, in upper case, as the key into it.
struct TypeCase {
  const char *column;
  SQLSMALLINT concise_type;
  const char *type_name;
  SQLLEN case_sensitive;
  SQLLEN searchable;
  // 10 for the numeric types and 0 where a radix has no meaning; the type list shows the latter as
  // NULL.
  SQLLEN radix;
  // Decides the suffix as well: a quote in front requires a quote behind, and an empty prefix an
  // empty suffix.
  const char *prefix;
};

TEST_F(ColumnAttributeTest, EveryFieldOfEveryTypeAgreesWithTheIrdAndTheTypeList) {
  // The order must be that of the SELECT list, since column n is checked against entry n - 1. Some
  // entries show a mapping that is not obvious: BOOLEAN is described as SQL_WVARCHAR, and BLOB and
  // JSON as long strings.
  const TypeCase cases[] = {
      {"b", SQL_TINYINT, "byte", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"s", SQL_SMALLINT, "short", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"i", SQL_INTEGER, "integer", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"l", SQL_BIGINT, "long", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"f", SQL_REAL, "float", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"d", SQL_DOUBLE, "double", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"m", SQL_DECIMAL, "decimal", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
      {"o", SQL_WVARCHAR, "boolean", SQL_FALSE, SQL_PRED_BASIC, 0, ""},
      {"dt", SQL_TYPE_DATE, "date", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"tm", SQL_TYPE_TIME, "time", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"ts", SQL_TYPE_TIMESTAMP, "date_time", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"ot", SQL_TYPE_TIME, "offset_time", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"odt", SQL_TYPE_TIMESTAMP, "offset_date_time", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"zdt", SQL_TYPE_TIMESTAMP, "zoned_date_time", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"ins", SQL_TYPE_TIMESTAMP, "instant", SQL_FALSE, SQL_PRED_BASIC, 0, "'"},
      {"v", SQL_WVARCHAR, "string", SQL_TRUE, SQL_SEARCHABLE, 0, "'"},
      {"t", SQL_WLONGVARCHAR, "string", SQL_TRUE, SQL_SEARCHABLE, 0, "'"},
      {"y", SQL_WLONGVARCHAR, "string", SQL_TRUE, SQL_SEARCHABLE, 0, "'"},
      {"j", SQL_WLONGVARCHAR, "string", SQL_TRUE, SQL_SEARCHABLE, 0, "'"},
      {"expr", SQL_BIGINT, "long", SQL_FALSE, SQL_PRED_BASIC, 10, ""},
  };
  SQLHSTMT s = alloc_stmt();
  // The last column is computed, so it has a type but no table behind it. It is expected as BIGINT
  // even though i is an INTEGER.
  ASSERT_ODBC_OK(
      SQLExecDirectW(s,
                     W("SELECT b, s, i, l, f, d, m, o, dt, tm, ts, ot, odt, zdt, ins, v, "
                       "t, y, j, i + 1 AS expr FROM every")
                         .data(),
                     SQL_NTS),
      SQL_HANDLE_STMT, s);
  SQLHDESC ird = SQL_NULL_HDESC;
  // This descriptor belongs to the statement: it is not freed here, and it must not be used after
  // s is.
  ASSERT_EQ(SQLGetStmtAttrW(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  SQLHSTMT types = alloc_stmt();
  // The number of columns comes from the cases, 20 at present, and the SQL_DESC_COUNT check below
  // fails if the SELECT list has a different number.
  const SQLUSMALLINT ncols = static_cast<SQLUSMALLINT>(sizeof cases / sizeof cases[0]);
  for (SQLUSMALLINT column = 1; column <= ncols; ++column) {
    const TypeCase &c = cases[column - 1];
    SCOPED_TRACE(c.column);
    std::map<SQLUSMALLINT, Answer> answers;
    for (const Field &f : kFields) {
      answers[f.id] = col_attribute(s, column, f);
      // The expected side is the answer just stored, so this shows agreement between the two
      // routes; the checks further down establish the values themselves.
      EXPECT_EQ(desc_field(ird, static_cast<SQLSMALLINT>(column), f), answers[f.id])
          << "field " << f.id;
    }
    SQLLEN count = 0;
    EXPECT_EQ(SQLColAttributeW(s, column, SQL_DESC_COUNT, nullptr, 0, nullptr, &count),
              SQL_SUCCESS);
    EXPECT_EQ(count, static_cast<SQLLEN>(ncols));

    EXPECT_EQ(answers[SQL_DESC_CONCISE_TYPE].number, c.concise_type);
    // ODBC numbers date, time and timestamp consecutively as 91, 92 and 93. For these
    // SQL_DESC_TYPE gives the general SQL_DATETIME, 9, while for the other types it repeats the
    // concise type.
    const bool datetime = c.concise_type >= SQL_TYPE_DATE && c.concise_type <= SQL_TYPE_TIMESTAMP;
    EXPECT_EQ(answers[SQL_DESC_TYPE].number, datetime ? SQL_DATETIME : c.concise_type);
    EXPECT_EQ(answers[SQL_DESC_TYPE_NAME].text, c.type_name);
    EXPECT_EQ(answers[SQL_DESC_CASE_SENSITIVE].number, c.case_sensitive);
    EXPECT_EQ(answers[SQL_DESC_SEARCHABLE].number, c.searchable);
    EXPECT_EQ(answers[SQL_DESC_NUM_PREC_RADIX].number, c.radix);
    EXPECT_EQ(answers[SQL_DESC_LITERAL_PREFIX].text, c.prefix);
    EXPECT_EQ(answers[SQL_DESC_LITERAL_SUFFIX].text, c.prefix[0] != 0 ? "'" : "");
    EXPECT_EQ(answers[SQL_DESC_LOCAL_TYPE_NAME].text, upper(c.type_name));
    EXPECT_EQ(answers[SQL_DESC_NAME].text, c.column);
    EXPECT_EQ(answers[SQL_DESC_LABEL].text, c.column);
    EXPECT_EQ(answers[SQL_DESC_UNNAMED].number, SQL_NAMED);
    EXPECT_EQ(answers[SQL_DESC_FIXED_PREC_SCALE].number, SQL_FALSE);
    EXPECT_EQ(answers[SQL_DESC_AUTO_UNIQUE_VALUE].number, SQL_FALSE);
    EXPECT_EQ(answers[SQL_DESC_CATALOG_NAME].text, "");  // no catalogs

    // Where the column comes from: the service says so for a table's column, not for an
    // expression, whose names are "" and whose nullability is unknown.
    const bool expression = std::string(c.column) == "expr";
    EXPECT_EQ(answers[SQL_DESC_BASE_COLUMN_NAME].text, expression ? "" : c.column);
    EXPECT_EQ(answers[SQL_DESC_BASE_TABLE_NAME].text, expression ? "" : "every");
    EXPECT_EQ(answers[SQL_DESC_TABLE_NAME].text, expression ? "" : "every");
    EXPECT_EQ(answers[SQL_DESC_SCHEMA_NAME].text, expression ? "" : "main");
    // Three outcomes: unknown for the expression, not nullable for i, nullable for the remaining
    // table columns.
    const SQLLEN nullable = expression                     ? SQL_NULLABLE_UNKNOWN
                            : std::string(c.column) == "i" ? SQL_NO_NULLS
                                                           : SQL_NULLABLE;
    EXPECT_EQ(answers[SQL_DESC_NULLABLE].number, nullable);
    SQLSMALLINT described = -1;
    ASSERT_EQ(
        SQLDescribeColW(s, column, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &described),
        SQL_SUCCESS);
    // SQLDescribeCol is a separate route to the same fact. The start value of -1 is no valid
    // answer, so an unwritten result would not pass.
    EXPECT_EQ(described, nullable);

    // The type's own fields are those of its row in the type list.
    const auto rows = type_rows(types, c.concise_type);
    // The code alone does not identify a row: SQL_TYPE_TIMESTAMP covers date_time,
    // offset_date_time, zoned_date_time and instant. The attribute name is lower case and the
    // list's upper case, hence the conversion.
    const auto row = rows.find(upper(c.type_name));
    ASSERT_NE(row, rows.end()) << "no type row for " << c.type_name;
    const std::vector<std::string> &r = row->second;
    // The row counts from 0, so index 3 is LITERAL_PREFIX, the fourth column; 7 and 8 are
    // CASE_SENSITIVE and SEARCHABLE, 12 is LOCAL_TYPE_NAME and 17 NUM_PREC_RADIX.
    EXPECT_EQ(answers[SQL_DESC_LITERAL_PREFIX].text, r[3]);
    EXPECT_EQ(answers[SQL_DESC_LITERAL_SUFFIX].text, r[4]);
    EXPECT_EQ(std::to_string(answers[SQL_DESC_CASE_SENSITIVE].number), r[7]);
    EXPECT_EQ(std::to_string(answers[SQL_DESC_SEARCHABLE].number), r[8]);
    EXPECT_EQ(answers[SQL_DESC_LOCAL_TYPE_NAME].text, r[12]);
    // A NULL radix arrives as "" from type_rows, while the attribute is a number and reports 0, so
    // the two are brought to the same text.
    EXPECT_EQ(std::to_string(answers[SQL_DESC_NUM_PREC_RADIX].number), r[17].empty() ? "0" : r[17]);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, types);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// ODBC 2 applications, and Qt, ask with SQL_DATE, SQL_TIME and SQL_TIMESTAMP (9, 10, 11); the
// rows say the ODBC 3 codes to an ODBC 3 application and the ODBC 2 codes to an ODBC 2 one. Qt
// binds its QDateTime parameters with the timestamp row's column size: 23 keeps milliseconds.
TEST_F(ColumnAttributeTest, TypeListAnswersOdbc2CodesInTheApplicationsVersion) {
  // The codes are kept as text because type_rows returns text. The last two cases ask with the old
  // and the new timestamp code and expect the same answer.
  struct Case {
    SQLSMALLINT asked;
    const char *type_name;
    const char *odbc3_type;
    const char *odbc2_type;
    const char *column_size;
  } cases[] = {
      {SQL_DATE, "DATE", "91", "9", "10"},
      {SQL_TIME, "TIME", "92", "10", "8"},
      {SQL_TIMESTAMP, "DATE_TIME", "93", "11", "23"},
      {SQL_TYPE_TIMESTAMP, "DATE_TIME", "93", "11", "23"},
  };
  SQLHENV env2 = SQL_NULL_HENV;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
  // The ODBC version belongs to the environment and must be set before a connection is allocated
  // from it, so the ODBC 2 application needs an environment and a connection of its own.
  ASSERT_EQ(SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_SUCCESS);
  SQLHDBC dbc2 = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env2, &dbc2), SQL_SUCCESS);
  ASSERT_ODBC_OK(connect(dbc2), SQL_HANDLE_DBC, dbc2);
  SQLHSTMT odbc3 = alloc_stmt();
  SQLHSTMT odbc2 = alloc_stmt(dbc2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    for (SQLHSTMT s : {odbc3, odbc2}) {
      const auto rows = type_rows(s, c.asked);
      const auto row = rows.find(c.type_name);
      ASSERT_NE(row, rows.end());
      EXPECT_EQ(row->second[1], s == odbc3 ? c.odbc3_type : c.odbc2_type);
      EXPECT_EQ(row->second[2], c.column_size);
      EXPECT_EQ(row->second[15], "9");  // SQL_DATA_TYPE: SQL_DATETIME, with the subcode
      // The filter must hold for the whole list: no other row returned for the asked code may
      // carry a different type.
      for (const auto &other : rows) EXPECT_EQ(other.second[1], row->second[1]) << other.first;
    }
  }
  // The order is fixed by ODBC: a connection can be freed only once it is disconnected, and an
  // environment only once its connections are gone.
  SQLFreeHandle(SQL_HANDLE_STMT, odbc2);
  SQLFreeHandle(SQL_HANDLE_STMT, odbc3);
  SQLDisconnect(dbc2);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
  SQLFreeHandle(SQL_HANDLE_ENV, env2);

  // A timestamp bound as Qt binds it, with the type list's size and size - 20 fraction digits,
  // keeps its milliseconds.
  exec("CREATE TABLE stamps(ts TIMESTAMP)");
  SQLHSTMT s = alloc_stmt();
  ASSERT_ODBC_OK(SQLPrepareW(s, W("INSERT INTO stamps VALUES (?)").data(), SQL_NTS),
                 SQL_HANDLE_STMT, s);
  // The fraction is in nanoseconds, so 123000000 stands for .123 seconds.
  SQL_TIMESTAMP_STRUCT in = {2021, 3, 4, 5, 6, 7, 123000000};
  SQLLEN ind = sizeof in;
  // "2021-03-04 05:06:07" takes 19 characters, the point one and the milliseconds three, which
  // makes 23, and 23 - 20 gives the 3 digits. The driver reads in and ind only at SQLExecute, so
  // both must still be alive then.
  ASSERT_ODBC_OK(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 23, 3, &in,
                                  sizeof in, &ind),
                 SQL_HANDLE_STMT, s);
  ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  s = alloc_stmt();
  ASSERT_ODBC_OK(SQLExecDirectW(s, W("SELECT ts FROM stamps").data(), SQL_NTS), SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQL_TIMESTAMP_STRUCT out = {};
  // Reads with the ODBC 3 name of the C type although the parameter was bound with the ODBC 2 one,
  // so the value passes through both.
  ASSERT_ODBC_OK(SQLGetData(s, 1, SQL_C_TYPE_TIMESTAMP, &out, sizeof out, &ind), SQL_HANDLE_STMT,
                 s);
  EXPECT_EQ(out.second, 7);
  // Compared exactly: a fraction dropped on the way would give 0 here while the seconds above
  // still matched.
  EXPECT_EQ(out.fraction, 123000000u);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
