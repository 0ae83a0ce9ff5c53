// SQLGetInfoW and SQLGetFunctions through the Driver Manager against kyvo-local: answers of each
// width, the connection's own values, truncation, unhandled types, and the function bits the
// driver reports (read from the driver itself, since the Driver Manager answers applications
// from its own table).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/direct_driver.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

// Holds a checked reader for text answers. The tests call the Driver Manager with the fixture's
// dbc, and go to the driver library through DirectDriver where the driver's own answer matters.
class InfoTest : public ServiceTest {
 protected:
  // Fails the calling test unless the call returns SQL_SUCCESS, so an answer cut at 256 units
  // would also be reported. The length handed out is in bytes.
  std::string text(SQLUSMALLINT type, SQLSMALLINT *len_out = nullptr) {
    SQLWCHAR buf[256];
    // No unit starts as zero, so the text ends where the call put a terminator and not at a
    // leftover zero.
    std::memset(buf, 0xFF, sizeof buf);
    SQLSMALLINT len = -1;
    EXPECT_EQ(SQLGetInfoW(dbc, type, buf, sizeof buf, &len), SQL_SUCCESS)
        << type << " " << diag_text(SQL_HANDLE_DBC, dbc);
    if (len_out != nullptr) *len_out = len;
    return U8(buf);
  }
};

TEST_F(InfoTest, AnswersHaveTheirWidthAndValue) {
  struct Case {
    SQLUSMALLINT type;
    int width;  // 2 or 4 bytes
    SQLUINTEGER value;
  } cases[] = {
      {SQL_MAX_IDENTIFIER_LEN, 2, 0},
      {SQL_TXN_CAPABLE, 2, SQL_TC_ALL},
      {SQL_CURSOR_COMMIT_BEHAVIOR, 2, SQL_CB_CLOSE},
      {SQL_IDENTIFIER_CASE, 2, SQL_IC_MIXED},
      {SQL_CORRELATION_NAME, 2, SQL_CN_ANY},
      {SQL_MAX_COLUMN_NAME_LEN, 2, 0},
      {SQL_DEFAULT_TXN_ISOLATION, 4, SQL_TXN_READ_UNCOMMITTED},
      {SQL_GETDATA_EXTENSIONS, 4,
       SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND},
      {SQL_SCROLL_OPTIONS, 4, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC},
      {SQL_SCROLL_CONCURRENCY, 4, SQL_SCCO_READ_ONLY},
      {SQL_POS_OPERATIONS, 4, SQL_POS_POSITION},
      {SQL_STRING_FUNCTIONS, 4, 0x777F7D},
      {SQL_TIMEDATE_FUNCTIONS, 4, 0xF9FFF},
      {SQL_NUMERIC_FUNCTIONS, 4, 0xFFFFFF},
      {SQL_CONVERT_VARCHAR, 4, 0xE7FFFF},
      {SQL_STATIC_CURSOR_ATTRIBUTES1, 4,
       SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_LOCK_NO_CHANGE |
           SQL_CA1_POS_POSITION},
      {SQL_KEYSET_CURSOR_ATTRIBUTES1, 4, 0},
      {SQL_SQL92_PREDICATES, 4, 0x1E07},
      {SQL_BATCH_SUPPORT, 4, 0},
      {SQL_ODBC_INTERFACE_CONFORMANCE, 4, SQL_OIC_CORE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    unsigned char buf[8];
    std::memset(buf, 0xAB, sizeof buf);
    SQLSMALLINT len = -7;
    ASSERT_EQ(SQLGetInfoW(dbc, c.type, buf, sizeof buf, &len), SQL_SUCCESS);
    SQLUINTEGER got = 0;
    if (c.width == 2) {
      SQLUSMALLINT v16 = 0;
      std::memcpy(&v16, buf, 2);
      got = v16;
    } else {
      std::memcpy(&got, buf, 4);
    }
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(buf[c.width], 0xAB) << "wrote past its width";
  }
}

TEST_F(InfoTest, TextAnswersIncludeTheConnectionsOwnValues) {
  EXPECT_EQ(text(SQL_DBMS_NAME), "Zorvel Connect");
  EXPECT_EQ(text(SQL_DBMS_VER), "2.8.22-RELEASE");
  EXPECT_EQ(text(SQL_DRIVER_ODBC_VER), "03.51");
  EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
  EXPECT_EQ(text(SQL_SEARCH_PATTERN_ESCAPE), "\\");
  EXPECT_EQ(text(SQL_CATALOG_NAME), "N");
  EXPECT_EQ(text(SQL_SCHEMA_TERM), "schema");
  EXPECT_EQ(text(SQL_DATA_SOURCE_NAME), "kyvo");
  EXPECT_EQ(text(SQL_USER_NAME), service->options().user);
  SQLSMALLINT len = -1;
  // The length starts at -1, so the 0 proves that it was written for an empty answer too.
  EXPECT_EQ(text(SQL_KEYWORDS, &len), "");
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(text(SQL_SERVER_NAME).empty());
}

TEST_F(InfoTest, UnconnectedConnectionAnswersWithEmptyNames) {
  // The Driver Manager only passes SQLGetInfo on to a loaded driver, so the driver's own
  // connection handle is asked before it connects anything.
  using GetInfoFn = SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *);
  SQLHENV henv = nullptr;
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_HENV, &henv, sizeof henv, nullptr), SQL_SUCCESS);
  SQLHANDLE fresh = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_DBC, henv, &fresh), SQL_SUCCESS);
  auto *get_info = DirectDriver::instance().fn<GetInfoFn>("SQLGetInfoW");
  for (SQLUSMALLINT type : {SQL_DATA_SOURCE_NAME, SQL_USER_NAME, SQL_DATABASE_NAME}) {
    SQLWCHAR buf[16];
    std::memset(buf, 0xFF, sizeof buf);
    SQLSMALLINT len = -1;
    EXPECT_EQ(get_info(fresh, type, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(U8(buf), "") << type;
    EXPECT_EQ(len, 0);
  }
  SQLUSMALLINT v = 0;
  EXPECT_EQ(get_info(fresh, SQL_MAX_IDENTIFIER_LEN, &v, sizeof v, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(d_free(SQL_HANDLE_DBC, fresh), SQL_SUCCESS);
}

TEST_F(InfoTest, CutTextSaysSoAndUnhandledTypesFail) {
  SQLWCHAR buf[4];
  std::memset(buf, 0xFF, sizeof buf);
  SQLSMALLINT len = -1;
  EXPECT_EQ(SQLGetInfoW(dbc, SQL_DBMS_VER, buf, 8, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(U8(buf), "2.8");
  EXPECT_EQ(len, 28);  // the whole answer, so that the application can size a buffer
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "01004"));

  SQLUINTEGER v = 0;
  EXPECT_EQ(SQLGetInfoW(dbc, 4321, &v, sizeof v, nullptr), SQL_ERROR);
  EXPECT_FALSE(diag_records(SQL_HANDLE_DBC, dbc).empty());
}

TEST_F(InfoTest, DriverReportsExactlyItsFlaggedFunctions) {
  using GetFunctionsFn = SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT *);
  auto *get_functions = DirectDriver::instance().fn<GetFunctionsFn>("SQLGetFunctions");
  SQLHANDLE hdbc = nullptr;
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_HDBC, &hdbc, sizeof hdbc, nullptr), SQL_SUCCESS);
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  std::memset(bits, 0xFF, sizeof bits);
  ASSERT_EQ(get_functions(hdbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  int set = 0;
  for (SQLUSMALLINT w : bits) {
    for (int b = 0; b < 16; ++b) set += (w >> b) & 1;
  }
  EXPECT_EQ(set, 58);
  EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCH));
  EXPECT_EQ(bits[0] & (1u << 13), 1u << 13);  // SQLFetch (13): word 0, bit 13
  EXPECT_NE(bits[62] & (1u << 9), 0u);        // SQLAllocHandle (1001): word 62, bit 9
  EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLBROWSECONNECT));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLNATIVESQL));  // refused with IM001
  EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLBULKOPERATIONS));

  SQLUSMALLINT one = 7;
  EXPECT_EQ(get_functions(hdbc, SQL_API_SQLBROWSECONNECT, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  one = 7;
  EXPECT_EQ(get_functions(hdbc, SQL_API_SQLALLOCENV, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  EXPECT_EQ(get_functions(hdbc, SQL_API_SQLTABLES, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_TRUE);

  // What an application asks through the Driver Manager: the catalog, descriptor, transaction
  // and bulk functions are there.
  SQLUSMALLINT dm_bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {0};
  ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, dm_bits), SQL_SUCCESS);
  for (SQLUSMALLINT id :
       {SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS, SQL_API_SQLPRIMARYKEYS, SQL_API_SQLFOREIGNKEYS,
        SQL_API_SQLSTATISTICS, SQL_API_SQLGETTYPEINFO, SQL_API_SQLENDTRAN, SQL_API_SQLCOPYDESC,
        SQL_API_SQLGETDESCFIELD, SQL_API_SQLSETDESCREC, SQL_API_SQLBULKOPERATIONS}) {
    EXPECT_TRUE(SQL_FUNC_EXISTS(dm_bits, id)) << id;
  }
}

}  // namespace
