// Arguments the Driver Manager would check itself (negative buffer lengths, a null cursor name,
// parameter numbers outside 1..32767) and wide input at odd addresses, called on the driver
// directly against a real kyvo-local: each answers with the state ODBC gives it and writes
// nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/direct_driver.h"
#include "support/kyvo_local.h"
#include "support/odbc_config.h"
#include "support/wide.h"

using namespace ztest;

namespace {

// Buffers are filled with this value before a call. If it is still there afterwards, the driver
// did not write to that place.
constexpr SQLWCHAR kSentinel = 0xBEEF;

// Gives a test its own running service, a connection to it and one statement on that connection.
// The handles start out null, so TearDown can tell how far SetUp came when it skipped or failed
// halfway.
class CallArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does. It
    // then finds null handles and makes no driver call.
    if (!KyvoLocal::available()) GTEST_SKIP() << "kyvo-local is not part of this build";
    service = std::make_unique<KyvoLocal>();
    service->start();
    // A DSN of its own: the installer library caches odbc.ini by its modification time.
    const std::string dsn =
        std::string("kyvo-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The entry needs the service's port, so it is written after start() and before SQLConnectW
    // looks the name up.
    odbc_config().add_dsn(dsn, {{"ServerName", "127.0.0.1"},
                                {"ServerPort", std::to_string(service->port())},
                                {"UseSSL", "false"},
                                {"LogPath", odbc_config().log_path()}});
    ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d_alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The strings made by W() are used within this one expression, so they live until the call
    // returns. The casts drop const because the ODBC prototype takes plain SQLWCHAR pointers.
    ASSERT_TRUE(SQL_SUCCEEDED(call<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                             SQLSMALLINT, SQLWCHAR *, SQLSMALLINT)>("SQLConnectW")(
        dbc, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS, (SQLWCHAR *)W(service->options().user).c_str(),
        SQL_NTS, (SQLWCHAR *)W(service->options().password).c_str(), SQL_NTS)));
    ASSERT_EQ(d_alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // Children go before parents: the statement, then the connection (disconnected first), then the
  // environment. The service is a member and is destroyed after TearDown, so it is still there for
  // the disconnect.
  void TearDown() override {
    if (stmt) d_free(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      call<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc);
      d_free(SQL_HANDLE_DBC, dbc);
    }
    if (env) d_free(SQL_HANDLE_ENV, env);
  }
  // Fn is a plain function type such as SQLRETURN(SQLHSTMT). The export is found by its name as a
  // string, so the compiler cannot compare the two: a wrong parameter list builds and then passes
  // bad arguments.
  template <typename Fn>
  Fn *call(const char *name) {
    return DirectDriver::instance().fn<Fn>(name);
  }
  SQLRETURN exec(const SQLWCHAR *sql) {
    return call<SQLRETURN(SQLHSTMT, const SQLWCHAR *, SQLINTEGER)>("SQLExecDirectW")(stmt, sql,
                                                                                     SQL_NTS);
  }
  // The first record's SQLSTATE.
  std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    // A SQLSTATE is five characters, so six units hold it with its terminator.
    SQLWCHAR st[6] = {0}, msg[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    auto get = call<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *,
                              SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagRecW");
    // A message cut at 512 units still counts as success here, so the state is returned. With no
    // record the result is an empty string, which fails a comparison with an expected state.
    if (!SQL_SUCCEEDED(get(type, handle, 1, st, &native, msg, 512, &len))) return "";
    return U8(st);
  }

  std::unique_ptr<KyvoLocal> service;
  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
};

}  // namespace

// Every output buffer length below zero is HY090 with nothing written, for the text outputs of
// every kind of handle.
TEST_F(CallArguments, NegativeBufferLengthsAreHY090) {
  // An open result with its row fetched gives the column and data functions below something valid
  // to work on, so that the negative length is what they have to refuse.
  ASSERT_TRUE(SQL_SUCCEEDED(exec(W("SELECT 'x' AS a").c_str())));
  ASSERT_EQ(call<SQLRETURN(SQLHSTMT)>("SQLFetch")(stmt), SQL_SUCCESS);
  // The implementation row descriptor belongs to the statement, so the test does not free it. It
  // is fetched because SQLGetDescFieldW posts its records on the descriptor, not on the statement.
  SQLHANDLE ird = nullptr;
  ASSERT_EQ(call<SQLRETURN(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *)>(
                "SQLGetStmtAttrW")(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr),
            SQL_SUCCESS);
  SQLWCHAR buf[64];
  SQLSMALLINT len16 = 0;
  SQLINTEGER len32 = 0;
  SQLLEN ind = 0;
  // The type says which handle's records to read after the call. The lambdas capture by reference
  // and run in the loop below, so they share buf and the length variables.
  struct Case {
    const char *name;
    SQLSMALLINT type;
    std::function<SQLRETURN()> run;
  } cases[] = {
      {"SQLGetInfoW", SQL_HANDLE_DBC,
       [&] {
         return call<SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *)>(
             "SQLGetInfoW")(dbc, SQL_DBMS_NAME, buf, -1, &len16);
       }},
      {"SQLGetConnectAttrW", SQL_HANDLE_DBC,
       [&] {
         return call<SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *)>(
             "SQLGetConnectAttrW")(dbc, SQL_ATTR_CURRENT_CATALOG, buf, -2, &len32);
       }},
      {"SQLNativeSqlW", SQL_HANDLE_DBC,
       [&] {
         return call<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLINTEGER, SQLWCHAR *, SQLINTEGER,
                               SQLINTEGER *)>("SQLNativeSqlW")(
             dbc, (SQLWCHAR *)W("SELECT 1").c_str(), SQL_NTS, buf, -1, &len32);
       }},
      {"SQLDescribeColW", SQL_HANDLE_STMT,
       [&] {
         SQLSMALLINT type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *,
                               SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *)>(
             "SQLDescribeColW")(stmt, 1, buf, -1, &len16, &type, &size, &digits, &nullable);
       }},
      {"SQLColAttributeW", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                               SQLSMALLINT *, SQLLEN *)>("SQLColAttributeW")(
             stmt, 1, SQL_DESC_NAME, buf, -4, &len16, nullptr);
       }},
      {"SQLGetCursorNameW", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *)>(
             "SQLGetCursorNameW")(stmt, buf, -1, &len16);
       }},
      {"SQLGetData", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>(
             "SQLGetData")(stmt, 1, SQL_C_WCHAR, buf, -1, &ind);
       }},
      {"SQLBindCol", SQL_HANDLE_STMT,
       [&] {
         // SQLBindCol takes an address for later fetches, so the point here is that the binding
         // itself is refused.
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>(
             "SQLBindCol")(stmt, 1, SQL_C_WCHAR, buf, -1, &ind);
       }},
      {"SQLGetDescFieldW", SQL_HANDLE_DESC,
       [&] {
         return call<SQLRETURN(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER,
                               SQLINTEGER *)>("SQLGetDescFieldW")(ird, 1, SQL_DESC_NAME, buf, -2,
                                                                  &len32);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for every case, so that a write by one function is not blamed on the next.
    std::fill(buf, buf + 64, kSentinel);
    EXPECT_EQ(c.run(), SQL_ERROR);
    SQLHANDLE handle = c.type == SQL_HANDLE_DBC ? dbc : c.type == SQL_HANDLE_STMT ? stmt : ird;
    // Read straight after the failing call, because another call on the same handle may replace
    // its records.
    EXPECT_EQ(state(c.type, handle), "HY090");
    // The first unit is enough: even an empty string would put its terminator there.
    EXPECT_EQ(buf[0], kSentinel) << "written";
  }
  // A numeric field ignores BufferLength, as ODBC has it (applications pass SQL_IS_INTEGER).
  SQLLEN number = 0;
  // SQL_IS_INTEGER is itself negative (-6), so a length check made before looking at the field
  // would wrongly refuse this call. The value comes back through the last argument, and the text
  // buffer may be null.
  EXPECT_EQ(call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                           SQLSMALLINT *, SQLLEN *)>("SQLColAttributeW")(
                stmt, 1, SQL_DESC_TYPE, nullptr, SQL_IS_INTEGER, nullptr, &number),
            SQL_SUCCESS);
  EXPECT_NE(number, 0);
}

TEST_F(CallArguments, NullCursorNameAndParameterNumbersOutsideTheRange) {
  auto set_name = call<SQLRETURN(SQLHSTMT, SQLWCHAR *, SQLSMALLINT)>("SQLSetCursorNameW");
  // A null name is refused even with SQL_NTS, which would otherwise mean looking for a terminator.
  // The valid name after it shows that the statement is still usable.
  EXPECT_EQ(set_name(stmt, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY009");
  EXPECT_EQ(set_name(stmt, (SQLWCHAR *)W("mine").c_str(), SQL_NTS), SQL_SUCCESS);

  auto bind = call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                             SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>("SQLBindParameter");
  SQLINTEGER value = 7;
  SQLLEN ind = 0;
  // 0 is just below the range and 32768 just above it. 65535 is the largest value SQLUSMALLINT
  // holds, and what -1 turns into when converted to it.
  for (SQLUSMALLINT number : {0, 32768, 65535}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(bind(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "07009");
  }
  // The binding keeps the addresses of two locals. That is harmless because nothing is executed
  // afterwards; a statement run after they go out of scope would read dead memory.
  EXPECT_EQ(bind(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &ind),
            SQL_SUCCESS);
}

// Wide text at an odd address (inside a byte buffer, as some bindings hand it over) reads as
// the same text: the driver copies its units rather than reading them in place.
TEST_F(CallArguments, WideInputAtAnOddAddressReadsTheSame) {
  const std::u16string sql = u"SELECT 'odd' AS a";
  // The text has 17 units, so this is (17 + 1) * 2 + 1 = 37 bytes: one byte of offset, then 36 for
  // the text and its terminator. The vector's storage is aligned, so data() + 1 is odd.
  std::vector<unsigned char> bytes((sql.size() + 1) * 2 + 1, 0);
  std::memcpy(bytes.data() + 1, sql.c_str(), (sql.size() + 1) * 2);
  // This pointer is only handed to the driver. Reading through it here would be a misaligned
  // access.
  const auto *odd = reinterpret_cast<const SQLWCHAR *>(bytes.data() + 1);
  ASSERT_TRUE(SQL_SUCCEEDED(exec(odd))) << state(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(call<SQLRETURN(SQLHSTMT)>("SQLFetch")(stmt), SQL_SUCCESS);
  char out[16] = {0};
  SQLLEN ind = 0;
  ASSERT_EQ(call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>(
                "SQLGetData")(stmt, 1, SQL_C_CHAR, out, sizeof out, &ind),
            SQL_SUCCESS);
  EXPECT_STREQ(out, "odd");
  // The same with an explicit length.
  ASSERT_EQ(call<SQLRETURN(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt")(stmt, SQL_CLOSE), SQL_SUCCESS);
  // The length is 17 units, not bytes, and leaves out the terminator. The cursor was closed first
  // because a statement with an open cursor cannot be executed again.
  ASSERT_TRUE(SQL_SUCCEEDED(call<SQLRETURN(SQLHSTMT, const SQLWCHAR *, SQLINTEGER)>(
      "SQLExecDirectW")(stmt, odd, static_cast<SQLINTEGER>(sql.size()))));
}
