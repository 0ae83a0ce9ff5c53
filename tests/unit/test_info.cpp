// get_info: the answers of SQLGetInfoW, their widths, string truncation and refusals.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/errors.h"
#include "info/info_funcs.h"
#include "info/info_table.h"

using namespace zodbc;

namespace {

// Has to differ from the last byte a checked answer writes, or written_prefix() would come out too
// short. Terminators and zero integers end in 0, so they remain visible.
constexpr unsigned char kGuard = 0xAB;

// A byte buffer pre-filled with a guard value, to see exactly which bytes were written.
struct GuardedBuffer {
  explicit GuardedBuffer(std::size_t n = 64) : bytes(n, kGuard) {}
  SQLPOINTER ptr() { return bytes.data(); }
  // Walks back from the end over bytes that still hold the guard. The result is the position after
  // the last changed byte, not a count of changed bytes: an untouched gap further down would not
  // show.
  std::size_t written_prefix() const {
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == kGuard) --n;
    return n;
  }
  // Copies the bytes out instead of reading them through a char16_t pointer, which avoids
  // alignment and aliasing trouble. The caller must keep units * 2 within the buffer, since
  // nothing checks it here.
  std::u16string wide(std::size_t units) const {
    std::u16string s(units, u'\0');
    std::memcpy(&s[0], bytes.data(), units * 2);
    return s;
  }
  std::vector<unsigned char> bytes;
};

// Bundles what one get_info call needs. The tests make a new one per case, so the diagnostics
// start empty and a record count of 0 or 1 belongs to that call alone.
struct InfoCall {
  ODBCErrorContext diag;
  ConnectionInfo conn{"sales_dsn", "kyvo.example.com", "analyst"};
  // No answer has a negative length, so finding -999 afterwards proves that the length was not
  // written.
  SQLSMALLINT length = -999;
  SQLRETURN call(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buffer_length) {
    return get_info(diag, conn, type, value, buffer_length, &length);
  }
};

}  // namespace

TEST(GetInfo, StringAnswers) {
  struct Case {
    SQLUSMALLINT type;
    std::u16string expected;
  } cases[] = {
      {SQL_DBMS_NAME, u"Zorvel Connect"},
      {SQL_DBMS_VER, u"2.8.22-RELEASE"},
      {SQL_DRIVER_VER, u"2.1.5-RELEASE"},
      {SQL_DRIVER_NAME, u"libzodbc.so"},
      {SQL_DRIVER_ODBC_VER, u"03.51"},
      {SQL_SEARCH_PATTERN_ESCAPE, u"\\"},
      {SQL_IDENTIFIER_QUOTE_CHAR, u"\""},
      {SQL_SCHEMA_TERM, u"schema"},
      {SQL_TABLE_TERM, u"table"},
      {SQL_LIKE_ESCAPE_CLAUSE, u"Y"},
      {SQL_DESCRIBE_PARAMETER, u"Y"},
      {SQL_CATALOG_NAME, u"N"},
      {SQL_DATA_SOURCE_READ_ONLY, u"N"},
      {SQL_CATALOG_NAME_SEPARATOR, u""},
      {SQL_DATABASE_NAME, u""},
      {SQL_DATA_SOURCE_NAME, u"sales_dsn"},
      {SQL_SERVER_NAME, u"kyvo.example.com"},
      {SQL_USER_NAME, u"analyst"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    InfoCall call;
    GuardedBuffer buf;
    // 64 bytes are enough for each of these answers: the longest, the server name, has 16
    // characters and takes 34 bytes with its terminator.
    EXPECT_EQ(call.call(c.type, buf.ptr(), 64), SQL_SUCCESS);
    // The length is in bytes and leaves out the terminator: "schema" reports 12 while 14 bytes are
    // written.
    EXPECT_EQ(call.length, static_cast<SQLSMALLINT>(c.expected.size() * 2));
    // One unit more than the text is compared, so a missing terminator would show up as a guard
    // value.
    EXPECT_EQ(buf.wide(c.expected.size() + 1), c.expected + u'\0');
    EXPECT_EQ(buf.written_prefix(), (c.expected.size() + 1) * 2);
    EXPECT_EQ(call.diag.count_errors(), 0);
  }
}

// Integers are written with exactly their width; the length pointer is left alone.
TEST(GetInfo, IntegerAnswersHaveTheirWidth) {
  struct Case {
    SQLUSMALLINT type;
    std::size_t width;
    SQLUINTEGER expected;
  } cases[] = {
      {SQL_MAX_IDENTIFIER_LEN, 2, 0},  // no maximum
      {SQL_MAX_TABLE_NAME_LEN, 2, 0},
      {SQL_GROUP_BY, 2, SQL_GB_NO_RELATION},
      {SQL_IDENTIFIER_CASE, 2, SQL_IC_MIXED},
      {SQL_CORRELATION_NAME, 2, SQL_CN_ANY},
      {SQL_CURSOR_COMMIT_BEHAVIOR, 2, SQL_CB_CLOSE},
      {SQL_TXN_CAPABLE, 2, SQL_TC_ALL},
      {SQL_MAX_DRIVER_CONNECTIONS, 2, 0},
      {SQL_DEFAULT_TXN_ISOLATION, 4, SQL_TXN_READ_UNCOMMITTED},
      {SQL_BATCH_SUPPORT, 4, 0},
      {SQL_SCHEMA_USAGE, 4, 0xD},
      {SQL_DATETIME_LITERALS, 4, 0},
      {SQL_GETDATA_EXTENSIONS, 4,
       SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND},
      {SQL_FETCH_DIRECTION, 4, 0x3F},
      {SQL_SCROLL_OPTIONS, 4, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC},
      {SQL_SCROLL_CONCURRENCY, 4, SQL_SCCO_READ_ONLY},
      {SQL_POS_OPERATIONS, 4, SQL_POS_POSITION},
      {SQL_LOCK_TYPES, 4, SQL_LCK_NO_CHANGE},
      {SQL_POSITIONED_STATEMENTS, 4, 0},
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 4,
       SQL_CA1_NEXT | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION},
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 4, SQL_CA2_READ_ONLY_CONCURRENCY},
      {SQL_STATIC_CURSOR_ATTRIBUTES2, 4, SQL_CA2_READ_ONLY_CONCURRENCY},
      {SQL_KEYSET_CURSOR_ATTRIBUTES2, 4, 0},
      {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 4, 0},
      {SQL_SQL92_PREDICATES, 4, 0x1E07},
      {SQL_TIMEDATE_FUNCTIONS, 4, 0xF9FFF},
      {SQL_STRING_FUNCTIONS, 4, 0x777F7D},
      {SQL_NUMERIC_FUNCTIONS, 4, 0xFFFFFF},
      {SQL_KEYSET_CURSOR_ATTRIBUTES1, 4, 0},
      {SQL_STATIC_CURSOR_ATTRIBUTES1, 4,
       SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_LOCK_NO_CHANGE |
           SQL_CA1_POS_POSITION},
      {SQL_CONVERT_BIGINT, 4, 0xE7FFFF},
      {SQL_CONVERT_LONGVARBINARY, 4, 0xE7FFFF},
      {SQL_CONVERT_WVARCHAR, 4, 0xE7FFFF},
      {SQL_CONVERT_INTERVAL_DAY_TIME, 4, 0},
      {SQL_CONVERT_GUID, 4, 0},
      {SQL_ASYNC_DBC_FUNCTIONS, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    InfoCall call;
    GuardedBuffer buf;
    // The buffer length is 0 on purpose: integer answers are written in full whatever length is
    // passed, unlike strings.
    EXPECT_EQ(call.call(c.type, buf.ptr(), 0), SQL_SUCCESS);
    // Also tells the widths apart for an answer of 0, because zero bytes differ from the guard:
    // two are changed for a 16-bit answer and four for a 32-bit one.
    EXPECT_EQ(buf.written_prefix(), c.width);
    SQLUINTEGER got = 0;
    // Only the written width is copied. Reading four bytes of a 16-bit answer would mix two guard
    // bytes into the value.
    if (c.width == 2) {
      SQLUSMALLINT v;
      std::memcpy(&v, buf.ptr(), 2);
      got = v;
    } else {
      std::memcpy(&got, buf.ptr(), 4);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(call.length, -999);
    EXPECT_EQ(call.diag.count_errors(), 0);
  }
}

// Covers one answer of each width, 16 and 32 bits; the missing buffer is accepted as success and
// not reported as an error.
TEST(GetInfo, IntegerIntoNullPointerWritesNothing) {
  InfoCall call;
  EXPECT_EQ(call.call(SQL_MAX_IDENTIFIER_LEN, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(call.call(SQL_STRING_FUNCTIONS, nullptr, 0), SQL_SUCCESS);
}

// A cut answer keeps within the buffer, is terminated, reports the full length and says so.
TEST(GetInfo, TruncatedStringIsReportedWithFullLength) {
  // The buffer length counts bytes, two per character, and includes the terminator. 8 bytes hold
  // three characters and the terminator; 7 round down to three whole units, so two characters; 2
  // hold the terminator alone; 28 hold 13 of the 14 characters.
  struct Case {
    SQLSMALLINT buffer_length;
    std::u16string stored;  // terminator excluded
  } cases[] = {
      {8, u"2.8"},
      {7, u"2."},
      {2, u""},
      {28, u"2.8.22-RELEAS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.buffer_length);
    InfoCall call;
    GuardedBuffer buf;
    EXPECT_EQ(call.call(SQL_DBMS_VER, buf.ptr(), c.buffer_length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(call.length, 28);  // "2.8.22-RELEASE" is 14 characters
    EXPECT_EQ(buf.wide(c.stored.size() + 1), c.stored + u'\0');
    // For the length of 7 this expects 6 bytes, so the odd last byte must keep its guard value.
    EXPECT_EQ(buf.written_prefix(), (c.stored.size() + 1) * 2);
    ASSERT_EQ(call.diag.count_errors(), 1);
    EXPECT_STREQ(call.diag.get_error_sqlstate(0), "01004");
  }
}

TEST(GetInfo, ExactFitIsNotTruncated) {
  InfoCall call;
  GuardedBuffer buf;
  // 14 characters and the terminator need exactly 30 bytes. With 28, in the test above, the last
  // character is lost.
  EXPECT_EQ(call.call(SQL_DBMS_VER, buf.ptr(), 30), SQL_SUCCESS);
  EXPECT_EQ(call.length, 28);
  EXPECT_EQ(call.diag.count_errors(), 0);
}

TEST(GetInfo, BufferLengthZeroWritesNothing) {
  InfoCall call;
  GuardedBuffer buf;
  // With no room even for a terminator the call still succeeds with the truncation warning, and
  // the full length of 28 tells the caller how much to allocate.
  EXPECT_EQ(call.call(SQL_DBMS_NAME, buf.ptr(), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(buf.written_prefix(), 0u);
  EXPECT_EQ(call.length, 28);
  // An empty answer fits even there.
  InfoCall empty;
  // The warning depends on lost characters, not on the terminator: an empty answer loses none, so
  // this is plain success although nothing can be written.
  EXPECT_EQ(empty.call(SQL_KEYWORDS, buf.ptr(), 0), SQL_SUCCESS);
  EXPECT_EQ(empty.length, 0);
}

TEST(GetInfo, NullValueReportsLengthOnly) {
  InfoCall call;
  // Without a buffer the length of 10 plays no part: the 28-byte answer does not count as
  // truncated, and no record is added.
  EXPECT_EQ(call.call(SQL_DBMS_NAME, nullptr, 10), SQL_SUCCESS);
  EXPECT_EQ(call.length, 28);
  EXPECT_EQ(call.diag.count_errors(), 0);
  // Neither pointer given: nothing to do, nothing fails.
  ODBCErrorContext diag;
  EXPECT_EQ(get_info(diag, ConnectionInfo{}, SQL_DBMS_NAME, nullptr, 0, nullptr), SQL_SUCCESS);
}

TEST(GetInfo, NegativeBufferLengthIsRefusedWithoutWriting) {
  InfoCall call;
  GuardedBuffer buf;
  // The refusal leaves both outputs as they were, so a caller must not read the length after this
  // error.
  EXPECT_EQ(call.call(SQL_DBMS_NAME, buf.ptr(), -2), SQL_ERROR);
  EXPECT_EQ(buf.written_prefix(), 0u);
  EXPECT_EQ(call.length, -999);
  ASSERT_EQ(call.diag.count_errors(), 1);
  EXPECT_STREQ(call.diag.get_error_sqlstate(0), "HY090");
}

// Byte lengths count UTF-16 units: an astral character is two.
TEST(GetInfo, ConnectionTextIsConvertedToUtf16) {
  InfoCall call;
  // The literal is split after \xBC because a hex escape takes in as many hex digits as follow,
  // and the c of "cher" is one.
  call.conn.dsn =
      "B\xC3\xBC"
      "cher \xF0\x9F\x93\x9A";  // "Bücher 📚"
  GuardedBuffer buf;
  EXPECT_EQ(call.call(SQL_DATA_SOURCE_NAME, buf.ptr(), 64), SQL_SUCCESS);
  // Six units for the first word, one for the space and two for the surrogate pair make 9. The
  // UTF-8 source has 12 bytes, so a length taken from it would be wrong.
  EXPECT_EQ(call.length, 9 * 2);
  EXPECT_EQ(buf.wide(10), std::u16string(u"B\u00FCcher \U0001F4DA") + u'\0');
}

TEST(GetInfo, EmptyConnectionGivesEmptyNames) {
  InfoCall call;
  call.conn = ConnectionInfo{};
  GuardedBuffer buf;
  EXPECT_EQ(call.call(SQL_DATA_SOURCE_NAME, buf.ptr(), 64), SQL_SUCCESS);
  EXPECT_EQ(call.length, 0);
  // Only the two-byte terminator is written, so the caller still receives a valid empty string.
  EXPECT_EQ(buf.written_prefix(), 2u);
}

// Two kinds of refusal are kept apart by state: the named types give HYC00, the bare numbers at
// the end S1096. Both leave the buffer and the length untouched.
TEST(GetInfo, UnansweredInfoTypesFailWithOneRecord) {
  struct Case {
    SQLUSMALLINT type;
    const char *state;
  } cases[] = {
      {SQL_DRIVER_HSTMT, "HYC00"},
      {SQL_DRIVER_HDBC, "HYC00"},
      {SQL_DRIVER_HENV, "HYC00"},
      {SQL_DRIVER_HLIB, "HYC00"},
      {SQL_DRIVER_HDESC, "HYC00"},
      {SQL_ODBC_VER, "HYC00"},
      {SQL_DM_VER, "HYC00"},
      {9999, "S1096"},
      {174, "S1096"},
      {10024, "S1096"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    InfoCall call;
    GuardedBuffer buf;
    EXPECT_EQ(call.call(c.type, buf.ptr(), 64), SQL_ERROR);
    EXPECT_EQ(buf.written_prefix(), 0u);
    EXPECT_EQ(call.length, -999);
    ASSERT_EQ(call.diag.count_errors(), 1);
    EXPECT_STREQ(call.diag.get_error_sqlstate(0), c.state);
  }
}

// Every answered row works through the routine: a string row gives a terminated string, an
// integer row writes its width, and nothing writes past a 64-byte buffer.
TEST(GetInfo, EveryAnsweredRowAnswers) {
  std::size_t count = 0;
  const InfoEntry *rows = info_table(&count);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const InfoEntry &row = rows[i];
    SCOPED_TRACE(row.info_type);
    InfoCall call;
    // 16 bytes larger than the length passed to the call, so a write past the stated 64 lands in
    // guard bytes and not outside the vector.
    GuardedBuffer buf(80);
    const SQLRETURN rc = call.call(row.info_type, buf.ptr(), 64);
    switch (row.kind) {
      case IK_STRING:
      case IK_CONNECTION:
        EXPECT_EQ(rc, SQL_SUCCESS);
        // Success also means that nothing was cut, so the extent must be the reported length plus
        // the two-byte terminator.
        EXPECT_EQ(buf.written_prefix(), static_cast<std::size_t>(call.length) + 2);
        ++answered;
        break;
      case IK_USMALLINT:
        EXPECT_EQ(rc, SQL_SUCCESS);
        // Only an upper bound, since the expected value is not known here; the exact widths of
        // chosen types are checked in IntegerAnswersHaveTheirWidth.
        EXPECT_LE(buf.written_prefix(), 2u);
        ++answered;
        break;
      case IK_UINTEGER:
      case IK_BITMASK:
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_LE(buf.written_prefix(), 4u);
        ++answered;
        break;
      // Refused rows are not added to answered, so the totals below separate them from the rest. A
      // row whose kind has no case here would not be counted either and would show up in those
      // totals.
      case IK_HANDLE:
      case IK_UNHANDLED:
        EXPECT_EQ(rc, SQL_ERROR);
        break;
    }
  }
  // 176 InfoTypes are answered and 7 refused.
  EXPECT_EQ(answered, 176u);
  EXPECT_EQ(count, 183u);
}
