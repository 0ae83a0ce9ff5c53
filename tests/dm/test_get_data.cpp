// Column values into application buffers through the Driver Manager against kyvo-local: one
// table of conversion cases run through both SQLBindCol + SQLFetch and SQLGetData, then long
// values read with SQLGetData in pieces.

#include <cstring>
#include <string>
#include <vector>

#include "dm/test_fetch_support.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

constexpr unsigned char kSentinel = 0xCD;
constexpr SQLLEN kIndSentinel = -12345;
constexpr SQLLEN kAnyLength = -99999;  // the case does not check the length entry

template <typename T>
std::string bytes_of(const T &v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof(T));
}
std::string chars(const std::string &s) {
  return s + std::string(1, '\0');
}
std::string wchars(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out + std::string(2, '\0');
}
std::string date_bytes(int y, int m, int d) {
  DATE_STRUCT v{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                static_cast<SQLUSMALLINT>(d)};
  return bytes_of(v);
}
std::string timestamp_bytes(int y, int mo, int d, int h, int mi, int s, SQLUINTEGER f) {
  TIMESTAMP_STRUCT v;
  std::memset(&v, 0, sizeof v);  // padding compares as zero; the driver writes whole fields
  v.year = static_cast<SQLSMALLINT>(y);
  v.month = static_cast<SQLUSMALLINT>(mo);
  v.day = static_cast<SQLUSMALLINT>(d);
  v.hour = static_cast<SQLUSMALLINT>(h);
  v.minute = static_cast<SQLUSMALLINT>(mi);
  v.second = static_cast<SQLUSMALLINT>(s);
  v.fraction = f;
  return bytes_of(v);
}

std::string numeric_bytes(int sign, int scale, std::vector<unsigned char> val, int precision = 38) {
  SQL_NUMERIC_STRUCT v;
  std::memset(&v, 0, sizeof v);
  v.precision = static_cast<SQLCHAR>(precision);
  v.scale = static_cast<SQLSCHAR>(scale);
  v.sign = static_cast<SQLCHAR>(sign);
  std::memcpy(v.val, val.data(), val.size());
  return bytes_of(v);
}

enum Paths { kBoth, kBoundOnly };

struct ConversionCase {
  const char *select;  // SELECT list and source of one row, one column
  SQLSMALLINT target;
  SQLLEN buffer_length;
  std::string stored;  // bytes the buffer must start with; "" : nothing written
  SQLLEN length;       // expected length/indicator entry, or kAnyLength
  SQLRETURN rc;
  const char *sqlstate;  // "" : no record expected
  bool indicator = true;
  Paths paths = kBoth;
  bool compare_stored = true;  // false: only that nothing beyond `stored.size()` is written
};

class GetDataTest : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("DROP TABLE IF EXISTS typed");
    db.exec(
        "CREATE TABLE typed(b BOOLEAN, d DECIMAL(12,4), s TEXT, i INTEGER, big BIGINT, "
        "r DOUBLE)");
    db.exec("INSERT INTO typed VALUES (1, '12.5abc', 'abcdefghij', 7, 9223372036854775807, 0.1)");
    db.exec("INSERT INTO typed VALUES (0, 42.25, 'klmnopqrst', 8, -5, 1.5)");
    // Dates and times as SQL writes them (a blank) and as the service may (a 'T'); BOOLEANs
    // stored as the words an application bound as text.
    db.exec("DROP TABLE IF EXISTS moments");
    db.exec("CREATE TABLE moments(k INTEGER, ts TIMESTAMP, d DATE, t TIME, flag BOOLEAN)");
    db.exec(
        "INSERT INTO moments VALUES (1, '2024-03-05 07:08:09', '2024-03-05', '07:08:09', 'true'),"
        " (2, '2024-03-05T07:08:09.250', '2024-12-31', '23:59:59', 'false'),"
        " (3, '2024-03-05 07:08:09 and more', '2024-02-30', '7 pm', 'maybe')");
    // Timestamps at every fraction width, both separators, a zone, and text that is none.
    db.exec("DROP TABLE IF EXISTS stamps");
    db.exec("CREATE TABLE stamps(k INTEGER, ts TIMESTAMP, d DATE)");
    db.exec(
        "INSERT INTO stamps VALUES (1, '2024-03-05T07:08:09.1', '2024-02-29'),"
        " (2, '2024-03-05 07:08:09.12', '2023-02-29'), (3, '2024-03-05T07:08:09.123456', NULL),"
        " (4, '2024-03-05T07:08:09.123456789', NULL), (5, '2024-03-05 07:08:09.1234567891', NULL),"
        " (6, '2024-03-05T07:08:09Z', NULL), (7, '2024-03-05T07:08:09.5+01:00', NULL),"
        " (8, '2024-03-05T25:08:09', NULL), (9, '2024-03-05T07:08:09.', NULL)");
    db.exec("DROP TABLE IF EXISTS long_text");
    db.exec("CREATE TABLE long_text(body TEXT, short VARCHAR(40))");
    db.exec("INSERT INTO long_text VALUES ('" + long_text() + "', 'brief')");
  }

 public:
  // 100,000 characters of one, two, three and four UTF-8 bytes (the last a surrogate pair in
  // UTF-16), so that pieces cut through every kind of sequence.
  static std::string long_text() {
    std::string out;
    const char *const unit = "abcdefg\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 10 characters
    for (int i = 0; i < 10000; ++i) out += unit;
    return out;
  }

  // Runs one case; bound selects SQLBindCol + SQLFetch, otherwise SQLFetch + SQLGetData.
  void run(const ConversionCase &c, bool bound) {
    SCOPED_TRACE(std::string(bound ? "SQLBindCol: " : "SQLGetData: ") + c.select + " as " +
                 std::to_string(c.target) + " into " + std::to_string(c.buffer_length));
    SQLHSTMT stmt = alloc_stmt();
    std::vector<unsigned char> buf(64, kSentinel);
    SQLLEN ind = kIndSentinel;
    SQLLEN *ind_ptr = c.indicator ? &ind : nullptr;
    SQLRETURN rc;
    if (bound) {
      ASSERT_EQ(SQLBindCol(stmt, 1, c.target, buf.data(), c.buffer_length, ind_ptr), SQL_SUCCESS);
      ASSERT_ODBC_OK(exec_direct(stmt, std::string("SELECT ") + c.select), SQL_HANDLE_STMT, stmt);
      rc = SQLFetch(stmt);
    } else {
      ASSERT_ODBC_OK(exec_direct(stmt, std::string("SELECT ") + c.select), SQL_HANDLE_STMT, stmt);
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
      rc = SQLGetData(stmt, 1, c.target, buf.data(), c.buffer_length, ind_ptr);
    }
    EXPECT_EQ(rc, c.rc) << diag_text(SQL_HANDLE_STMT, stmt);
    const std::string state = first_sqlstate(stmt);
    EXPECT_EQ(state, c.sqlstate) << diag_text(SQL_HANDLE_STMT, stmt);
    if (c.compare_stored) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data()), c.stored.size()), c.stored);
    }
    for (size_t i = c.stored.size(); i < buf.size(); ++i) {
      ASSERT_EQ(buf[i], kSentinel) << "byte " << i << " written past the value";
    }
    if (c.length != kAnyLength) {
      EXPECT_EQ(ind, c.length);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
};

TEST_F(GetDataTest, ConversionTableThroughBindColAndGetData) {
  const std::string none;
  const ConversionCase cases[] = {
      // character targets: truncation reports the full length
      {"'hello'", SQL_C_CHAR, 4, chars("hel"), 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {"'hello'", SQL_C_CHAR, 6, chars("hello"), 5, SQL_SUCCESS, ""},
      {"'hello'", SQL_C_CHAR, 5, chars("hell"), 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {"'hello'", SQL_C_WCHAR, 8, wchars("hel"), 10, SQL_SUCCESS_WITH_INFO, "01004"},
      {"'hello'", SQL_C_WCHAR, 12, wchars("hello"), 10, SQL_SUCCESS, ""},
      {"'h\xC3\xA9llo'", SQL_C_CHAR, 16, chars("h\xC3\xA9llo"), 6, SQL_SUCCESS, ""},
      {"'hello'", SQL_C_CHAR, 0, none, 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {"42", SQL_C_CHAR, 8, chars("42"), 2, SQL_SUCCESS, ""},
      // booleans: a buffer for one character receives the initial
      {"b FROM typed WHERE i = 7", SQL_C_CHAR, 2, chars("t"), 1, SQL_SUCCESS, ""},
      {"b FROM typed WHERE i = 8", SQL_C_WCHAR, 4, wchars("f"), 2, SQL_SUCCESS, ""},
      {"b FROM typed WHERE i = 7", SQL_C_CHAR, 10, chars("true"), 4, SQL_SUCCESS, ""},
      // integer targets: wrong kind 07006, any number out of range 22003, fractions 01S07
      {"40000", SQL_C_SHORT, 0, none, kAnyLength, SQL_ERROR, "22003"},
      {"3.7", SQL_C_SHORT, 0, bytes_of<SQLSMALLINT>(3), 2, SQL_SUCCESS_WITH_INFO, "01S07"},
      {"'12'", SQL_C_SHORT, 0, none, kAnyLength, SQL_ERROR, "07006"},
      {"5000000000", SQL_C_LONG, 0, none, kAnyLength, SQL_ERROR, "22003"},
      {"-1", SQL_C_ULONG, 0, none, kAnyLength, SQL_ERROR, "22003"},
      {"2", SQL_C_BIT, 0, bytes_of<unsigned char>(2), 1, SQL_SUCCESS, ""},
      {"-128", SQL_C_STINYINT, 0, bytes_of<signed char>(-128), 1, SQL_SUCCESS, ""},
      {"128", SQL_C_STINYINT, 0, none, kAnyLength, SQL_ERROR, "22003"},
      {"65535", SQL_C_USHORT, 0, bytes_of<SQLUSMALLINT>(65535), 2, SQL_SUCCESS, ""},
      {"big FROM typed WHERE i = 7", SQL_C_SBIGINT, 0, bytes_of<SQLBIGINT>(INT64_MAX), 8,
       SQL_SUCCESS, ""},
      {"big FROM typed WHERE i = 8", SQL_C_UBIGINT, 0, none, kAnyLength, SQL_ERROR, "22003"},
      {"'abc'", SQL_C_SBIGINT, 0, none, kAnyLength, SQL_ERROR, "07006"},
      {"1e30", SQL_C_SBIGINT, 0, none, kAnyLength, SQL_ERROR, "22003"},
      {"4000000000", SQL_C_UBIGINT, 0, bytes_of<SQLUBIGINT>(4000000000u), 8, SQL_SUCCESS, ""},
      // floating point; DECIMAL text is parsed as far as it is numeric
      {"1.5", SQL_C_FLOAT, 0, bytes_of<float>(1.5f), 4, SQL_SUCCESS, ""},
      {"r FROM typed WHERE i = 7", SQL_C_FLOAT, 0, bytes_of<float>(0.1f), 4, SQL_SUCCESS_WITH_INFO,
       "01S07"},
      {"r FROM typed WHERE i = 7", SQL_C_DOUBLE, 0, bytes_of<double>(0.1), 8, SQL_SUCCESS, ""},
      {"d FROM typed WHERE i = 7", SQL_C_DOUBLE, 0, bytes_of<double>(12.5), 8,
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {"'x'", SQL_C_DOUBLE, 0, none, kAnyLength, SQL_ERROR, "07006"},
      // dates and times
      {"'2021-03-04T05:06:07.25'", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2021, 3, 4, 5, 6, 7, 250000000), 16, SQL_SUCCESS, ""},
      {"'2021-03-04T05:06:07.123456789999'", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2021, 3, 4, 5, 6, 7, 123456789), 16, SQL_SUCCESS_WITH_INFO, "01S07"},
      {"'2021-03-04T05:06:07.25'", SQL_C_TYPE_DATE, 0, date_bytes(2021, 3, 4), 6,
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {"ts FROM moments WHERE k = 1", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 0), 16, SQL_SUCCESS, ""},
      {"ts FROM moments WHERE k = 2", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 250000000), 16, SQL_SUCCESS, ""},
      {"ts FROM moments WHERE k = 3", SQL_C_TYPE_TIMESTAMP, 0, none, kAnyLength, SQL_ERROR,
       "22007"},
      {"d FROM moments WHERE k = 3", SQL_C_TYPE_DATE, 0, none, kAnyLength, SQL_ERROR, "22007"},
      {"t FROM moments WHERE k = 3", SQL_C_TYPE_TIME, 0, none, kAnyLength, SQL_ERROR, "22007"},
      // ... and into character buffers in ODBC's forms
      {"ts FROM moments WHERE k = 1", SQL_C_CHAR, 32, chars("2024-03-05 07:08:09"), 19, SQL_SUCCESS,
       ""},
      {"ts FROM moments WHERE k = 2", SQL_C_CHAR, 32, chars("2024-03-05 07:08:09.25"), 22,
       SQL_SUCCESS, ""},
      {"ts FROM moments WHERE k = 2", SQL_C_WCHAR, 64, wchars("2024-03-05 07:08:09.25"), 44,
       SQL_SUCCESS, ""},
      {"d FROM moments WHERE k = 2", SQL_C_CHAR, 32, chars("2024-12-31"), 10, SQL_SUCCESS, ""},
      {"t FROM moments WHERE k = 2", SQL_C_CHAR, 32, chars("23:59:59"), 8, SQL_SUCCESS, ""},
      // ... at every fraction width, with either separator or a zone; text that is no
      // timestamp is 22007 into the structure and goes as sent into a character buffer
      {"ts FROM stamps WHERE k = 1", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 100000000), 16, SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 2", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 120000000), 16, SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 3", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 123456000), 16, SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 4", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 123456789), 16, SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 5", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 123456789), 16, SQL_SUCCESS_WITH_INFO, "01S07"},
      {"ts FROM stamps WHERE k = 6", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 0), 16, SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 7", SQL_C_TYPE_TIMESTAMP, 0,
       timestamp_bytes(2024, 3, 5, 7, 8, 9, 500000000), 16, SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 8", SQL_C_TYPE_TIMESTAMP, 0, none, kAnyLength, SQL_ERROR, "22007"},
      {"ts FROM stamps WHERE k = 9", SQL_C_TYPE_TIMESTAMP, 0, none, kAnyLength, SQL_ERROR, "22007"},
      {"ts FROM stamps WHERE k = 1", SQL_C_TYPE_DATE, 0, date_bytes(2024, 3, 5), 6,
       SQL_SUCCESS_WITH_INFO, "01S07"},
      {"d FROM stamps WHERE k = 1", SQL_C_TYPE_DATE, 0, date_bytes(2024, 2, 29), 6, SQL_SUCCESS,
       ""},
      {"d FROM stamps WHERE k = 2", SQL_C_TYPE_DATE, 0, none, kAnyLength, SQL_ERROR, "22007"},
      {"ts FROM stamps WHERE k = 4", SQL_C_CHAR, 32, chars("2024-03-05 07:08:09.123456789"), 29,
       SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 4", SQL_C_CHAR, 20, chars("2024-03-05 07:08:09"), 29,
       SQL_SUCCESS_WITH_INFO, "01004"},
      {"ts FROM stamps WHERE k = 2", SQL_C_WCHAR, 64, wchars("2024-03-05 07:08:09.12"), 44,
       SQL_SUCCESS, ""},
      {"ts FROM stamps WHERE k = 6", SQL_C_CHAR, 32, chars("2024-03-05T07:08:09Z"), 20, SQL_SUCCESS,
       ""},
      {"ts FROM stamps WHERE k = 8", SQL_C_CHAR, 32, chars("2024-03-05T25:08:09"), 19, SQL_SUCCESS,
       ""},
      // BOOLEAN text into the bit and integer targets
      {"flag FROM moments WHERE k = 1", SQL_C_BIT, 0, bytes_of<unsigned char>(1), 1, SQL_SUCCESS,
       ""},
      {"flag FROM moments WHERE k = 2", SQL_C_BIT, 0, bytes_of<unsigned char>(0), 1, SQL_SUCCESS,
       ""},
      {"flag FROM moments WHERE k = 1", SQL_C_SLONG, 0, bytes_of<SQLINTEGER>(1), 4, SQL_SUCCESS,
       ""},
      {"flag FROM moments WHERE k = 3", SQL_C_BIT, 0, none, kAnyLength, SQL_ERROR, "07006"},
      {"b FROM typed WHERE i = 7", SQL_C_BIT, 0, bytes_of<unsigned char>(1), 1, SQL_SUCCESS, ""},
      {"'05:06:07'", SQL_C_TYPE_TIMESTAMP, 0, timestamp_bytes(1900, 1, 0, 5, 6, 7, 0), 16,
       SQL_SUCCESS, ""},
      {"'nope'", SQL_C_TYPE_DATE, 0, none, kAnyLength, SQL_ERROR, "22007"},
      // ... but a buffer without room for all but the fraction is 22003, nothing written
      {"ts FROM moments WHERE k = 1", SQL_C_CHAR, 19, none, kAnyLength, SQL_ERROR, "22003"},
      {"ts FROM moments WHERE k = 2", SQL_C_WCHAR, 38, none, kAnyLength, SQL_ERROR, "22003"},
      {"d FROM moments WHERE k = 2", SQL_C_CHAR, 10, none, kAnyLength, SQL_ERROR, "22003"},
      {"t FROM moments WHERE k = 2", SQL_C_CHAR, 8, none, kAnyLength, SQL_ERROR, "22003"},
      {"t FROM moments WHERE k = 2", SQL_C_WCHAR, 16, none, kAnyLength, SQL_ERROR, "22003"},
      {"ts FROM moments WHERE k = 2", SQL_C_CHAR, 21, chars("2024-03-05 07:08:09."), 22,
       SQL_SUCCESS_WITH_INFO, "01004"},
      // numeric struct with the default precision and scale 0 (SQLBindCol's, SQLGetData's)
      {"'12.345'", SQL_C_NUMERIC, 0, numeric_bytes(1, 0, {12}), 19, SQL_SUCCESS_WITH_INFO, "01S07"},
      {"300", SQL_C_NUMERIC, 0, numeric_bytes(1, 0, {0x2C, 0x01}), 19, SQL_SUCCESS, ""},
      {"-70000", SQL_C_NUMERIC, 0, numeric_bytes(0, 0, {0x70, 0x11, 0x01}), 19, SQL_SUCCESS, ""},
      {"'12x'", SQL_C_NUMERIC, 0, none, kAnyLength, SQL_ERROR, "07006"},
      // NULL: the indicator, or 22002 without one; the buffer is never touched
      {"NULL", SQL_C_SLONG, 0, none, SQL_NULL_DATA, SQL_SUCCESS, ""},
      {"NULL", SQL_C_CHAR, 10, none, kIndSentinel, SQL_ERROR, "22002", false},
      // unsupported targets
      {"'x'", SQL_C_BINARY, 10, none, kAnyLength, SQL_ERROR, "HYC00"},
      // default C types of bound columns: LONG as SQLBIGINT, DECIMAL as text
      {"big FROM typed WHERE i = 7", SQL_C_DEFAULT, 8, bytes_of<SQLBIGINT>(INT64_MAX), 8,
       SQL_SUCCESS, "", true, kBoundOnly},
      {"d FROM typed WHERE i = 8", SQL_C_DEFAULT, 16, chars("42.25"), 5, SQL_SUCCESS, "", true,
       kBoundOnly},
      {"i FROM typed WHERE i = 8", SQL_C_DEFAULT, 4, bytes_of<SQLINTEGER>(8), 4, SQL_SUCCESS, "",
       true, kBoundOnly},
  };
  for (const ConversionCase &c : cases) {
    run(c, true);
    if (c.paths == kBoth) run(c, false);
  }
}

// A C type the driver cannot convert is named in the first record, for columns read through
// SQLGetData or bound, and for parameters.
TEST_F(GetDataTest, UnsupportedCTypesAreNamedInTheRecord) {
  struct Case {
    SQLSMALLINT c_type;
    const char *name;
  } cases[] = {{SQL_C_GUID, "SQL_C_GUID (-11)"}, {SQL_C_BINARY, "SQL_C_BINARY (-2)"}};
  for (const Case &c : cases) {
    for (bool bound : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bound ? " bound" : " through SQLGetData"));
      SQLHSTMT stmt = alloc_stmt();
      unsigned char buf[32];
      SQLLEN ind = 0;
      if (bound) {
        ASSERT_EQ(SQLBindCol(stmt, 1, c.c_type, buf, sizeof buf, &ind), SQL_SUCCESS);
      }
      ASSERT_ODBC_OK(exec_direct(stmt, "SELECT s FROM typed WHERE i = 7"), SQL_HANDLE_STMT, stmt);
      SQLRETURN rc = SQLFetch(stmt);
      if (!bound) {
        ASSERT_EQ(rc, SQL_SUCCESS);
        rc = SQLGetData(stmt, 1, c.c_type, buf, sizeof buf, &ind);
      }
      EXPECT_EQ(rc, SQL_ERROR);
      auto recs = diag_records(SQL_HANDLE_STMT, stmt);
      ASSERT_FALSE(recs.empty());
      EXPECT_EQ(recs[0].sqlstate, "HYC00");
      EXPECT_NE(
          recs[0].message.find(std::string("Unsupported TargetType ") + c.name + " for column 1"),
          std::string::npos)
          << recs[0].message;
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
  }
  SQLHSTMT stmt = alloc_stmt();
  SQLGUID guid{};
  SQLLEN len = sizeof guid;
  ASSERT_ODBC_OK(prepare(stmt, "SELECT count(*) FROM typed WHERE s = ?"), SQL_HANDLE_STMT, stmt);
  ASSERT_ODBC_OK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 16, 0, &guid,
                                  sizeof guid, &len),
                 SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  auto recs = diag_records(SQL_HANDLE_STMT, stmt);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].sqlstate, "HYC00");
  EXPECT_NE(recs[0].message.find("Unsupported ValueType SQL_C_GUID (-11) for parameter 1"),
            std::string::npos)
      << recs[0].message;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(GetDataTest, RefusedTargetsAndStates) {
  SQLHSTMT stmt = alloc_stmt();
  char buf[16];
  SQLLEN ind = 0;
  ASSERT_ODBC_OK(prepare(stmt, "SELECT s FROM typed"), SQL_HANDLE_STMT, stmt);
  // Prepared, never executed: nothing to read.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
  ASSERT_ODBC_OK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
  // Executed but not fetched: no current row.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "24000");
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_DEFAULT, buf, sizeof buf, &ind), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "HYC00");
  // SQL_ARD_TYPE of a column whose ARD record names no type.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_ARD_TYPE, buf, sizeof buf, &ind), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "HY003");
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "07009");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// An application sets the precision and scale of a numeric structure in the ARD: a bound
// column uses them, and so does SQLGetData with SQL_ARD_TYPE (SQL_C_NUMERIC itself keeps the
// defaults).
TEST_F(GetDataTest, NumericPrecisionAndScaleFromTheArd) {
  SQLHSTMT stmt = alloc_stmt();
  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  SQL_NUMERIC_STRUCT bound, read;
  SQLLEN bound_ind = 0, read_ind = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_NUMERIC, &bound, sizeof bound, &bound_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)6, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, (SQLPOINTER)2, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &bound, 0), SQL_SUCCESS);
  // The second column is read through its ARD record without being bound.
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_PRECISION, (SQLPOINTER)10, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_SCALE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT '12.345', '-12.345', '12345.6'"), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(first_sqlstate(stmt), "01S07");
  EXPECT_EQ(bytes_of(bound), numeric_bytes(1, 2, {0xD2, 0x04}, 6));  // 1234
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_ARD_TYPE, &read, sizeof read, &read_ind), SQL_SUCCESS)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(bytes_of(read), numeric_bytes(0, 3, {0x39, 0x30}, 10));  // -12345
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_NUMERIC, &read, sizeof read, &read_ind),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(bytes_of(read), numeric_bytes(1, 0, {0x39, 0x30}));  // 12345
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // More digits than the ARD's precision allows: 22003 for the row.
  stmt = alloc_stmt();
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_NUMERIC, &bound, sizeof bound, &bound_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)4, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, (SQLPOINTER)2, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &bound, 0), SQL_SUCCESS);
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT '123.4'"), SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(first_sqlstate(stmt), "22003");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Reads column `col` of the current row in pieces of `buffer_length` bytes until SQL_NO_DATA;
// returns the concatenated pieces (terminators removed) and checks each piece's length entry.
std::string read_in_pieces(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT type, SQLLEN buffer_length,
                           int *calls) {
  const size_t term = type == SQL_C_WCHAR ? 2 : 1;
  std::string all;
  *calls = 0;
  SQLLEN remaining_before = -1;
  for (int i = 0; i < 1000; ++i) {
    std::vector<char> buf(static_cast<size_t>(buffer_length) + 8, static_cast<char>(kSentinel));
    SQLLEN ind = kIndSentinel;
    SQLRETURN rc = SQLGetData(stmt, col, type, buf.data(), buffer_length, &ind);
    if (rc == SQL_NO_DATA) {
      EXPECT_EQ(ind, kIndSentinel) << "SQL_NO_DATA wrote the length";
      return all;
    }
    ++*calls;
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_GE(ind, 0);
    if (remaining_before >= 0) {
      EXPECT_LT(ind, remaining_before) << "each piece reports what is left";
    }
    remaining_before = ind;
    const size_t piece =
        rc == SQL_SUCCESS ? static_cast<size_t>(ind) : static_cast<size_t>(buffer_length) - term;
    const size_t got = std::min(piece, static_cast<size_t>(buffer_length) - term);
    all.append(buf.data(), got);
    for (size_t k = got + term; k < buf.size(); ++k)
      EXPECT_EQ(static_cast<unsigned char>(buf[k]), kSentinel) << "written past the piece";
  }
  ADD_FAILURE() << "no SQL_NO_DATA after 1000 pieces";
  return all;
}

TEST_F(GetDataTest, LongValuesArriveInPiecesAndEndWithNoData) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT s, i FROM typed ORDER BY i"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);

  int calls = 0;
  EXPECT_EQ(read_in_pieces(stmt, 1, SQL_C_CHAR, 4, &calls), "abcdefghij");
  EXPECT_EQ(calls, 4);  // abc def ghi j

  // An integer is delivered once; the next call on it has nothing left.
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_NO_DATA);

  // Another column in between restarts a column from its beginning.
  char buf[4];
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ind, 10);

  // The same column in another type starts again: a byte offset into the narrow text means
  // nothing in its UTF-16 form.
  SQLWCHAR wbuf[4];
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, wbuf, sizeof wbuf, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(U8(wbuf), "abc");
  EXPECT_EQ(ind, 20);

  // The next row starts afresh, also in another character type.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  std::string wide = read_in_pieces(stmt, 1, SQL_C_WCHAR, 8, &calls);
  EXPECT_EQ(wide, std::string("k\0l\0m\0n\0o\0p\0q\0r\0s\0t\0", 20));
  EXPECT_EQ(calls, 4);  // 3 characters a piece
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // Room for one UTF-16 unit: a character beyond the BMP arrives as its two units, one a
  // piece, and the loop ends.
  stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt,
                             "SELECT 'a\xF0\x9F\x98\x80"
                             "b'"),
                 SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(read_in_pieces(stmt, 1, SQL_C_WCHAR, 4, &calls), std::string("a\0\x3d\xd8\x00\xde"
                                                                         "b\0",
                                                                         8));
  EXPECT_EQ(calls, 4);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Text the service gives no size for is described as long text with a large size, so that
// clients (PHP, DBD::ODBC) read it in pieces instead of into a buffer sized from a small
// display size; the pieces put together are the whole value, in either character type.
TEST_F(GetDataTest, UnsizedTextIsLongAndReadsWholeInPieces) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT body, short FROM long_text"), SQL_HANDLE_STMT, stmt);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, &type, &size, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WLONGVARCHAR);
  EXPECT_GE(size, 100000u);
  ASSERT_EQ(SQLDescribeColW(stmt, 2, nullptr, 0, nullptr, &type, &size, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WVARCHAR);
  EXPECT_EQ(size, 40u);

  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  const std::string expected = long_text();
  int calls = 0;
  const std::string narrow = read_in_pieces(stmt, 1, SQL_C_CHAR, 4096, &calls);
  EXPECT_EQ(narrow.size(), expected.size());
  EXPECT_TRUE(narrow == expected) << "the pieces differ from the value";
  EXPECT_EQ(calls, 40);  // 160,000 bytes, 4,095 a piece
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // Again as UTF-16: each piece holds what the length entries say it does (a piece never ends
  // inside a surrogate pair, so some pieces are a unit short of the buffer).
  stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT body FROM long_text"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  std::vector<std::pair<std::vector<SQLWCHAR>, SQLLEN>> pieces;
  SQLRETURN rc = SQL_SUCCESS;
  for (int i = 0; i < 1000; ++i) {
    std::vector<SQLWCHAR> buf(2048);
    SQLLEN ind = 0;
    rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buf.data(), 4096, &ind);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag_text(SQL_HANDLE_STMT, stmt);
    pieces.emplace_back(std::move(buf), ind);
  }
  ASSERT_EQ(rc, SQL_NO_DATA);
  ASSERT_FALSE(pieces.empty());
  std::vector<SQLWCHAR> wide;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const SQLLEN left_after = i + 1 < pieces.size() ? pieces[i + 1].second : 0;
    const size_t units = static_cast<size_t>(pieces[i].second - left_after) / 2;
    ASSERT_LE(units, 2047u);
    wide.insert(wide.end(), pieces[i].first.begin(), pieces[i].first.begin() + units);
  }
  EXPECT_EQ(U8(wide.data(), static_cast<long>(wide.size())), expected);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Calls on one statement that change, from call to call and result to result, what they ask
// of a column: its C type, the buffer, its length, the indicator, the column's type under the
// same column number, the ARD's numeric scale. Each call gets what it asks for, whatever the
// calls before it asked.
TEST_F(GetDataTest, EachCallIsServedAsItAsksWhateverTheCallsBefore) {
  struct Step {
    const char *sql;  // executed (after closing the cursor) before the call; null: none
    bool fetch;       // SQLFetch before the call
    int ard_scale;    // > 0: ARD record 1 set to SQL_C_NUMERIC, precision 10 and this scale
    SQLUSMALLINT column;
    SQLSMALLINT type;
    SQLLEN buffer_length;
    int buffer;  // 0 or 1: which of two buffers
    bool indicator;
    SQLRETURN rc;
    std::string stored;
    SQLLEN length;
    const char *sqlstate;
  };
  const std::string dbl = bytes_of(1.5);
  const Step steps[] = {
      {"SELECT i, s, r FROM typed ORDER BY i", true, 0, 1, SQL_C_SLONG, 0, 0, true, SQL_SUCCESS,
       bytes_of<SQLINTEGER>(7), 4, ""},
      {nullptr, false, 0, 1, SQL_C_SLONG, 0, 0, true, SQL_NO_DATA, "", kIndSentinel, ""},
      {nullptr, false, 0, 2, SQL_C_CHAR, 4, 0, true, SQL_SUCCESS_WITH_INFO, chars("abc"), 10,
       "01004"},
      {nullptr, false, 0, 2, SQL_C_CHAR, 4, 1, true, SQL_SUCCESS_WITH_INFO, chars("def"), 7,
       "01004"},
      // The rest of the value into a longer buffer: all of it fits now.
      {nullptr, false, 0, 2, SQL_C_CHAR, 16, 0, true, SQL_SUCCESS, chars("ghij"), 4, ""},
      {nullptr, false, 0, 1, SQL_C_CHAR, 8, 0, true, SQL_SUCCESS, chars("7"), 1, ""},
      {nullptr, true, 0, 1, SQL_C_SLONG, 0, 1, true, SQL_SUCCESS, bytes_of<SQLINTEGER>(8), 4, ""},
      {nullptr, false, 0, 2, SQL_C_WCHAR, 64, 0, true, SQL_SUCCESS, wchars("klmnopqrst"), 20, ""},
      {nullptr, false, 0, 3, SQL_C_DOUBLE, 0, 1, false, SQL_SUCCESS, dbl, kIndSentinel, ""},
      {nullptr, false, 0, 2, SQL_C_CHAR, 64, 1, true, SQL_SUCCESS, chars("klmnopqrst"), 10, ""},
      // Column 1 a TIMESTAMP, then text that looks like one: only the first is reformatted.
      {"SELECT ts FROM moments WHERE k = 2", true, 0, 1, SQL_C_CHAR, 64, 0, true, SQL_SUCCESS,
       chars("2024-03-05 07:08:09.25"), 22, ""},
      {"SELECT '2024-03-05T07:08:09.250'", true, 0, 1, SQL_C_CHAR, 64, 0, true, SQL_SUCCESS,
       chars("2024-03-05T07:08:09.250"), 23, ""},
      // NULL: the indicator of each call, or 22002 for a call without one.
      {"SELECT d FROM stamps WHERE k <> 2 ORDER BY k", true, 0, 1, SQL_C_TYPE_DATE, 0, 0, true,
       SQL_SUCCESS, date_bytes(2024, 2, 29), 6, ""},
      {nullptr, true, 0, 1, SQL_C_TYPE_DATE, 0, 0, false, SQL_ERROR, "", kIndSentinel, "22002"},
      {nullptr, true, 0, 1, SQL_C_TYPE_DATE, 0, 1, true, SQL_SUCCESS, "", SQL_NULL_DATA, ""},
      // SQL_ARD_TYPE follows the ARD record as it stands at each call.
      {"SELECT '12.345' UNION ALL SELECT '12.345'", true, 3, 1, SQL_ARD_TYPE, 19, 0, true,
       SQL_SUCCESS, numeric_bytes(1, 3, {0x39, 0x30}, 10), 19, ""},
      {nullptr, true, 1, 1, SQL_ARD_TYPE, 19, 0, true, SQL_SUCCESS_WITH_INFO,
       numeric_bytes(1, 1, {123}, 10), 19, "01S07"},
  };
  SQLHSTMT stmt = alloc_stmt();
  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  int number = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    if (step.sql != nullptr) {
      ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
      ASSERT_ODBC_OK(exec_direct(stmt, step.sql), SQL_HANDLE_STMT, stmt);
    }
    if (step.fetch) {
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag_text(SQL_HANDLE_STMT, stmt);
    }
    if (step.ard_scale > 0) {
      ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)10, 0), SQL_SUCCESS);
      ASSERT_EQ(
          SQLSetDescField(ard, 1, SQL_DESC_SCALE,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(step.ard_scale)), 0),
          SQL_SUCCESS);
    }
    std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(64, kSentinel),
                                             std::vector<unsigned char>(64, kSentinel)};
    SQLLEN ind = kIndSentinel;
    const SQLRETURN rc = SQLGetData(stmt, step.column, step.type, buffers[step.buffer].data(),
                                    step.buffer_length, step.indicator ? &ind : nullptr);
    EXPECT_EQ(rc, step.rc) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(first_sqlstate(stmt), step.sqlstate) << diag_text(SQL_HANDLE_STMT, stmt);
    const std::vector<unsigned char> &used = buffers[step.buffer];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(used.data()), step.stored.size()),
              step.stored);
    for (size_t i = step.stored.size(); i < used.size(); ++i)
      ASSERT_EQ(used[i], kSentinel) << "byte " << i << " written past the value";
    for (unsigned char b : buffers[1 - step.buffer])
      ASSERT_EQ(b, kSentinel) << "the other buffer was written";
    if (step.indicator) {
      EXPECT_EQ(ind, step.length);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(GetDataTest, LengthOnlyCallsWriteNoData) {
  SQLHSTMT stmt = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(stmt, "SELECT s, i FROM typed ORDER BY i"), SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLLEN ind = 0;
  // A buffer of length 0 asks for the length only and consumes nothing.
  char probe = static_cast<char>(kSentinel);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, &probe, 0, &ind), SQL_SUCCESS_WITH_INFO)
      << diag_text(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(ind, 10);
  EXPECT_EQ(static_cast<unsigned char>(probe), kSentinel);
  // ... and the value can then be read from its beginning.
  char buf[16];
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
  EXPECT_STREQ(buf, "abcdefghij");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace
