// Application output buffers are written only within what the driver reports: every string
// returned by describe, column attributes, SQLGetData, SQLGetInfoW, SQLGetDiagRecW,
// SQLDriverConnectW and SQLGetCursorNameW goes into a buffer filled with a sentinel byte
// beforehand, for a table of buffer lengths from 0 up; no byte at or past the reported length
// plus its terminator (nor past the buffer length) may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/service_fixture.h"

namespace {

using ztest::W;

constexpr unsigned char kSentinel = 0xAB;
constexpr size_t kSlack = 16;  // sentinel bytes beyond the buffer length given to the driver

// One call: given a buffer and its length in the call's unit, returns the length the driver
// reported (in bytes) or -1 when the call failed.
using Call = std::function<long(void *buffer, long buffer_length)>;

// Runs call for every buffer length and checks the bytes after what it reports. Each length is
// tried with the buffer at an even and at an odd address: applications may hand in a wide
// string anywhere (inside a packed structure, say), and the driver must store it byte by byte
// (the undefined-behaviour sanitizer of the reliability stage reports a misaligned store).
void check_bounded(const std::string &what, size_t unit, size_t terminator, const Call &call) {
  for (size_t offset : {0, 1}) {
    for (long units : {0L, 1L, 2L, 3L, 4L, 5L, 8L, 9L, 17L, 64L, 300L}) {
      const size_t bytes = static_cast<size_t>(units) * unit;
      // Allocated as 16-bit units so that data() + 1 is an odd address.
      std::vector<std::uint16_t> storage((bytes + kSlack) / 2 + 2);
      auto *base = reinterpret_cast<unsigned char *>(storage.data());
      std::memset(base, kSentinel, storage.size() * 2);
      unsigned char *buffer = base + offset;
      const long reported = call(buffer, units);
      if (reported < 0) continue;
      for (size_t i = 0; i < offset; ++i) ASSERT_EQ(base[i], kSentinel) << what << ": before";
      // What may have been written: the reported bytes and a terminator, within the buffer.
      const size_t allowed = std::min(bytes, static_cast<size_t>(reported) + terminator);
      for (size_t i = allowed; i < bytes + kSlack; ++i) {
        ASSERT_EQ(buffer[i], kSentinel)
            << what << " with a buffer of " << units << " units at offset " << offset
            << " (reported " << reported << " bytes) wrote byte " << i;
      }
    }
  }
}

class OutputBufferTest : public ztest::ServiceTest {
 protected:
  void seed(ztest::SqliteDb &db) override {
    db.exec(
        "CREATE TABLE IF NOT EXISTS wide_names(\"a_rather_long_column_name_é\" VARCHAR(40), "
        "n INTEGER)");
    db.exec("INSERT INTO wide_names VALUES ('text with ünïcödé and more 😀 chars', 7)");
  }
  SQLHSTMT query() {
    SQLHSTMT stmt = alloc_stmt();
    EXPECT_ODBC_OK(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT * FROM wide_names").c_str(), SQL_NTS),
                   SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    return stmt;
  }
};

TEST_F(OutputBufferTest, DescribeAndColumnAttributes) {
  SQLHSTMT stmt = query();
  check_bounded("SQLDescribeColW", 2, 2, [&](void *buf, long units) -> long {
    SQLSMALLINT len = -1, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = SQLDescribeColW(stmt, 1, (SQLWCHAR *)buf, (SQLSMALLINT)units, &len, &type, &size,
                                   &digits, &nullable);
    return SQL_SUCCEEDED(rc) ? len * 2L : -1;
  });
  for (SQLUSMALLINT field :
       {SQL_DESC_NAME, SQL_DESC_LABEL, SQL_DESC_TYPE_NAME, SQL_DESC_BASE_COLUMN_NAME,
        SQL_DESC_TABLE_NAME, SQL_DESC_LITERAL_PREFIX, SQL_DESC_LOCAL_TYPE_NAME}) {
    check_bounded(
        "SQLColAttributeW " + std::to_string(field), 1, 2, [&](void *buf, long bytes) -> long {
          SQLSMALLINT len = -1;
          SQLRETURN rc = SQLColAttributeW(stmt, 1, field, buf, (SQLSMALLINT)bytes, &len, nullptr);
          return SQL_SUCCEEDED(rc) ? len : -1;
        });
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(OutputBufferTest, GetDataInCharactersAndWideCharacters) {
  for (SQLSMALLINT type : {SQL_C_CHAR, SQL_C_WCHAR}) {
    const size_t term = type == SQL_C_CHAR ? 1 : 2;
    check_bounded(type == SQL_C_CHAR ? "SQLGetData SQL_C_CHAR" : "SQLGetData SQL_C_WCHAR", 1, term,
                  [&](void *buf, long bytes) -> long {
                    // A fresh row each time: the value from its start, not the next piece.
                    SQLHSTMT stmt = query();
                    SQLLEN ind = 0;
                    SQLRETURN rc = SQLGetData(stmt, 1, type, buf, bytes, &ind);
                    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                    if (!SQL_SUCCEEDED(rc) || ind < 0) return -1;
                    return std::min<long>(ind, bytes);  // the full length; the buffer bounds it
                  });
  }
}

// SQL_DATA_SOURCE_NAME is left out: the Driver Manager answers it without calling the driver
// (and unixODBC 2.3.11 writes the name into a buffer of length 0).
TEST_F(OutputBufferTest, InfoDiagnosticsConnectionStringAndCursorName) {
  for (SQLUSMALLINT info :
       {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_VER, SQL_DRIVER_NAME, SQL_SERVER_NAME,
        SQL_USER_NAME, SQL_KEYWORDS, SQL_IDENTIFIER_QUOTE_CHAR, SQL_CATALOG_NAME_SEPARATOR}) {
    check_bounded("SQLGetInfoW " + std::to_string(info), 1, 2, [&](void *buf, long bytes) -> long {
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLGetInfoW(dbc, info, buf, (SQLSMALLINT)bytes, &len);
      return SQL_SUCCEEDED(rc) ? len : -1;
    });
  }

  SQLHSTMT stmt = alloc_stmt();
  check_bounded("SQLGetDiagRecW", 2, 2, [&](void *buf, long units) -> long {
    EXPECT_EQ(
        SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT * FROM no_such_table_here").c_str(), SQL_NTS),
        SQL_ERROR);
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLSMALLINT len = -1;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, (SQLWCHAR *)buf,
                                  (SQLSMALLINT)units, &len);
    return SQL_SUCCEEDED(rc) ? len * 2L : -1;
  });
  EXPECT_EQ(SQLSetCursorNameW(stmt, (SQLWCHAR *)W("a_cursor_name_of_some_length").c_str(), SQL_NTS),
            SQL_SUCCESS);
  check_bounded("SQLGetCursorNameW", 2, 2, [&](void *buf, long units) -> long {
    SQLSMALLINT len = -1;
    SQLRETURN rc = SQLGetCursorNameW(stmt, (SQLWCHAR *)buf, (SQLSMALLINT)units, &len);
    return SQL_SUCCEEDED(rc) ? len * 2L : -1;
  });
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  const std::string in =
      "DSN=kyvo;UID=" + service->options().user + ";PWD=" + service->options().password;
  check_bounded("SQLDriverConnectW", 2, 2, [&](void *buf, long units) -> long {
    SQLHDBC conn = alloc_dbc();
    SQLSMALLINT len = -1;
    SQLRETURN rc =
        SQLDriverConnectW(conn, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, (SQLWCHAR *)buf,
                          (SQLSMALLINT)units, &len, SQL_DRIVER_NOPROMPT);
    SQLDisconnect(conn);
    return SQL_SUCCEEDED(rc) ? len * 2L : -1;
  });
}

}  // namespace
