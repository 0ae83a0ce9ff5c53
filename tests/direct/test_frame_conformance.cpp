// Entry-point frames that differ from the common one (SQLCopyDesc, SQLGetFunctions,
// SQLDriverConnectW's entry line), called on the driver directly so that the Driver Manager's
// own checks and copies of the records do not hide what the driver does. No service is needed:
// a connect to a DSN without a server name opens the driver log and fails before any request.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/direct_driver.h"
#include "support/odbc_config.h"
#include "support/wide.h"

using namespace ztest;

namespace {

using ConnectFn = SQLRETURN(SQLHDBC, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                            SQLSMALLINT);
using DriverConnectFn = SQLRETURN(SQLHDBC, SQLHWND, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                  SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT);
using CopyDescFn = SQLRETURN(SQLHDESC, SQLHDESC);
using GetFunctionsFn = SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT *);
using GetConnectAttrFn = SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *);
using GetDiagRecFn = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *,
                               SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *);

// Formats a handle as most of the driver's log lines print it: lower-case hex, no prefix, no
// padding. 0x1234 becomes "1234" and a null handle becomes "0", so expected lines can be built
// from the live handles of the run.
std::string hex(SQLHANDLE h) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%lx", reinterpret_cast<unsigned long>(h));
  return buf;
}

// Gives each test a fresh environment and connection whose connect attempt has already failed,
// leaving the driver log open and the connection without a session. Tests take the log's size as a
// mark, make their calls, then search only the text added after it.
class FrameConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DSN has to exist before the connect below reads it. TRACE is needed because the
    // SQLGetDiagRecW lines are logged at that level and would be missing at INFO.
    odbc_config().add_dsn("logonly",
                          {{"LogPath", odbc_config().log_path()}, {"LogLevel", "TRACE"}});
    ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d_alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // Configures and opens the log, then fails for want of a server name.
    ASSERT_EQ(call<ConnectFn>("SQLConnectW")(dbc, (SQLWCHAR *)W("logonly").c_str(), SQL_NTS,
                                             nullptr, 0, nullptr, 0),
              SQL_ERROR);
  }
  // Runs even when an assertion in SetUp stopped it early, hence the null checks. The connection
  // goes first because it was allocated on the environment.
  void TearDown() override {
    if (dbc) d_free(SQL_HANDLE_DBC, dbc);
    if (env) d_free(SQL_HANDLE_ENV, env);
  }
  // Looks up an entry point by its exported name. Nothing ties the name to Fn, so the signature
  // given at each call has to match the function by hand.
  template <typename Fn>
  Fn *call(const char *name) {
    return DirectDriver::instance().fn<Fn>(name);
  }
  // Reads the file afresh on each call, so a size taken from it is a byte offset that log_since()
  // can use later.
  std::string log() { return odbc_config().read_file(odbc_config().log_path()); }
  // What was logged by the calls made since `mark` was taken.
  std::string log_since(size_t mark) {
    // The size check matters because substr() throws when the start lies past the end; a log that
    // has not grown gives an empty string.
    std::string all = log();
    return all.size() > mark ? all.substr(mark) : std::string();
  }
  // Collects the SQLSTATEs of a handle's diagnostic records, first to last. Record numbers start
  // at 1, and the walk ends at the first return other than SQL_SUCCESS, normally SQL_NO_DATA, or
  // after nine records. An empty result means the handle has no record to read. Message and native
  // code are not asked for.
  std::vector<std::string> states(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<std::string> out;
    for (SQLSMALLINT i = 1; i < 10; ++i) {
      // Five characters of SQLSTATE and the terminator.
      SQLWCHAR state[6] = {0};
      if (call<GetDiagRecFn>("SQLGetDiagRecW")(type, h, i, state, nullptr, nullptr, 0, nullptr) !=
          SQL_SUCCESS) {
        break;
      }
      out.push_back(U8(state));
    }
    return out;
  }

  // Null until allocated; TearDown relies on this to know what there is to free.
  SQLHANDLE env = nullptr, dbc = nullptr;
};

}  // namespace

TEST_F(FrameConformance, CopyDescLogLines) {
  SQLHANDLE source = nullptr, target = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_DESC, dbc, &source), SQL_SUCCESS);
  ASSERT_EQ(d_alloc(SQL_HANDLE_DESC, dbc, &target), SQL_SUCCESS);
  // Looked up once and used for each case, so the table decides only the arguments.
  auto copy = call<CopyDescFn>("SQLCopyDesc");

  struct Case {
    SQLHDESC source, target;
    SQLRETURN rc;
    std::string entering;
    std::string leaving;  // empty: no exit line at all
  };
  // Handle values differ from run to run, so the expected lines are put together only after the
  // allocations.
  const std::string s = hex(source), t = hex(target);
  // One good copy, then a null on either side, then a live handle of the wrong type (the
  // environment) as target. The rejected copies are expected to log both an entry and an exit line
  // too, with rc = -2, the value of SQL_INVALID_HANDLE.
  const std::vector<Case> cases = {
      {source, target, SQL_SUCCESS, "Entering SQLCopyDesc(" + s + ", " + t + ")",
       "Leaving SQLCopyDesc(" + s + ", " + t + ", ...) with rc = 0"},
      {source, nullptr, SQL_INVALID_HANDLE, "Entering SQLCopyDesc(" + s + ", 0)",
       "Leaving SQLCopyDesc(" + s + ", 0, ...) with rc = -2"},
      {nullptr, target, SQL_INVALID_HANDLE, "Entering SQLCopyDesc(0, " + t + ")",
       "Leaving SQLCopyDesc(0, " + t + ", ...) with rc = -2"},
      {source, env, SQL_INVALID_HANDLE, "Entering SQLCopyDesc(" + s + ", " + hex(env) + ")",
       "Leaving SQLCopyDesc(" + s + ", " + hex(env) + ", ...) with rc = -2"},
  };
  for (const Case &c : cases) {
    // Taken anew for each case, so that a line logged by an earlier case cannot satisfy or spoil
    // the checks of this one.
    const size_t mark = log().size();
    EXPECT_EQ(copy(c.source, c.target), c.rc) << c.entering;
    const std::string text = log_since(mark);
    EXPECT_NE(text.find(c.entering), std::string::npos) << text;
    if (c.leaving.empty()) {
      EXPECT_EQ(text.find("Leaving SQLCopyDesc"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.leaving), std::string::npos) << text;
    }
  }
  // Both descriptors belong to the connection, so they are released before TearDown frees it.
  d_free(SQL_HANDLE_DESC, source);
  d_free(SQL_HANDLE_DESC, target);
}

TEST_F(FrameConformance, GetFunctionsLeavesTheConnectionsRecords) {
  // A call that is sure to fail comes first, to put a known record on the connection. The rest of
  // the test checks that SQLGetFunctions neither clears nor adds to it.
  SQLUINTEGER value = 0;
  ASSERT_EQ(
      call<GetConnectAttrFn>("SQLGetConnectAttrW")(dbc, SQL_ATTR_ANSI_APP, &value, 0, nullptr),
      SQL_ERROR);
  // An ASSERT, because the same comparison at the end would prove nothing if the record were not
  // there now.
  ASSERT_EQ(states(SQL_HANDLE_DBC, dbc), std::vector<std::string>{"HYC00"});

  auto get_functions = call<GetFunctionsFn>("SQLGetFunctions");
  struct Case {
    SQLUSMALLINT id;
    SQLUSMALLINT supported;
  };
  for (const Case &c : std::vector<Case>{{SQL_API_SQLFETCH, SQL_TRUE},
                                         {SQL_API_SQLBROWSECONNECT, SQL_FALSE},
                                         {SQL_API_SQLALLOCENV, SQL_FALSE}}) {
    // Neither SQL_TRUE (1) nor SQL_FALSE (0), so an output the driver never wrote fails the
    // comparison.
    SQLUSMALLINT supported = 0xABCD;
    EXPECT_EQ(get_functions(dbc, c.id, &supported), SQL_SUCCESS) << c.id;
    EXPECT_EQ(supported, c.supported) << c.id;
  }
  // The ODBC 3 form returns a bitmap of 16-bit words: the function with id n is bit n % 16 of word
  // n / 16. SQLFetch, id 13, is bit 13 of word 0. Starting with all bits set means the
  // SQLBrowseConnect check passes only if the driver cleared that bit.
  std::vector<SQLUSMALLINT> all(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0xFFFF);
  EXPECT_EQ(get_functions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all.data()), SQL_SUCCESS);
  EXPECT_TRUE(SQL_FUNC_EXISTS(all.data(), SQL_API_SQLFETCH));
  EXPECT_FALSE(SQL_FUNC_EXISTS(all.data(), SQL_API_SQLBROWSECONNECT));

  // The record of the earlier call is still there to be read.
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc), std::vector<std::string>{"HYC00"});
}

TEST_F(FrameConformance, DriverConnectEntryLineShowsTheKeysOfTheString) {
  // FooBar is in mixed case on purpose: the entry line is expected to list it as FOOBAR, next to
  // the known keys and in the order of the string.
  const std::string in = "DSN=logonly;UID=someone;PWD=top-secret;FooBar=1";
  // Taken after SetUp, whose own connect to the same DSN would otherwise be part of the text
  // searched below.
  const size_t mark = log().size();
  EXPECT_EQ(
      call<DriverConnectFn>("SQLDriverConnectW")(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS,
                                                 nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
      SQL_ERROR);  // the profile has no server name
  const std::string text = log_since(mark);
  // The null window handle shows as 0, and only the names of the keys follow, not their values.
  const std::string entering = "Entering SQLDriverConnectW(" + hex(dbc) +
                               ", 0, InConnectionString=keys DSN, UID, PWD, FOOBAR, ...)";
  EXPECT_NE(text.find(entering), std::string::npos) << text;
  // Searched in all the text of the call, not just its entry line. "logonly;" keeps its semicolon
  // so that it matches the connection string copied out, not a mere mention of the DSN's name.
  for (const char *value : {"top-secret", "someone", "logonly;", "FooBar=1"})
    EXPECT_EQ(text.find(value), std::string::npos) << value << " in\n" << text;
  // The string is parsed once, inside the call: each attribute line appears once, after the
  // entry line.
  const size_t entry = text.find("Entering SQLDriverConnectW(");
  // The newline is part of the search, so the line must end right after the key, with no value
  // behind it.
  const std::string uid_line = " * Attribute UID\n";
  const size_t first = text.find(uid_line);
  ASSERT_NE(first, std::string::npos) << text;
  // Also fails when the entry line is missing, since npos is the largest size_t and nothing is
  // greater.
  EXPECT_GT(first, entry) << text;
  // Starts one character past the first match, so npos here means there is no second one.
  EXPECT_EQ(text.find(uid_line, first + 1), std::string::npos) << text;
}

TEST_F(FrameConformance, HandleAndEnvironmentLogLines) {
  using GetEnvAttrFn = SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *);
  using SetEnvAttrFn = SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  // The calls below run in the order of the expected lines further down; moving, adding or
  // removing one means changing that list too.
  const size_t mark = log().size();

  SQLHANDLE out = nullptr;
  // 99 is no handle type. Alloc and free both answer SQL_ERROR, but the list expects the message
  // at INFO for the first and at WARN for the second.
  EXPECT_EQ(d_alloc(99, nullptr, &out), SQL_ERROR);
  EXPECT_EQ(d_free(99, nullptr), SQL_ERROR);
  SQLHANDLE e2 = nullptr, desc = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &e2), SQL_SUCCESS);
  EXPECT_EQ(call<SetEnvAttrFn>("SQLSetEnvAttr")(e2, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)3, 0),
            SQL_SUCCESS);
  SQLINTEGER version = 0;
  EXPECT_EQ(call<GetEnvAttrFn>("SQLGetEnvAttr")(e2, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(version, 3);
  // This failure leaves the single record on e2 that the SQLGetDiagRecW call below depends on.
  EXPECT_EQ(
      call<GetEnvAttrFn>("SQLGetEnvAttr")(e2, SQL_ATTR_CONNECTION_POOLING, &version, 0, nullptr),
      SQL_ERROR);
  ASSERT_EQ(d_alloc(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  SQLUSMALLINT supported = 0;
  EXPECT_EQ(call<GetFunctionsFn>("SQLGetFunctions")(dbc, SQL_API_SQLFETCH, &supported),
            SQL_SUCCESS);
  SQLWCHAR state[6];
  // Asks for record 2 while e2 has one, which gives SQL_NO_DATA (100) and the "error-count (1)"
  // line.
  EXPECT_EQ(call<GetDiagRecFn>("SQLGetDiagRecW")(SQL_HANDLE_ENV, e2, 2, state, nullptr, nullptr, 0,
                                                 nullptr),
            SQL_NO_DATA);
  ASSERT_EQ(d_free(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  ASSERT_EQ(d_free(SQL_HANDLE_ENV, e2), SQL_SUCCESS);

  char h8[32];
  // SQLGetDiagRecW's lines show the handle differently: the low 32 bits, padded to eight digits. A
  // handle 0x55d0c0a81230 is "c0a81230" there and "55d0c0a81230" in the other lines.
  std::snprintf(h8, sizeof(h8), "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(e2)));
  // e2 and desc are already freed; only their values are printed, nothing is read through them.
  const std::string e = hex(e2), c = hex(dbc), d = hex(desc);
  // Each line whole, from its level label to its end; lines without a return code end at ")".
  const std::vector<std::string> lines = {
      "[INFO ] Entering SQLAllocHandle(UNKNOWN, 00000000)\n",
      "[INFO ] Unrecognized/unsupported handle type 99.\n",
      "[INFO ] Leaving SQLAllocHandle(UNKNOWN, 00000000)\n",
      "[INFO ] Entering SQLFreeHandle(UNKNOWN, 00000000)\n",
      "[WARN ] Unrecognized/unsupported handle type 99.\n",
      "[INFO ] odbc_alloc_env:  Allocated environment with handle " + e + "\n",
      "[INFO ] Entering SQLSetEnvAttr(" + e + ", SQL_ATTR_ODBC_VERSION, ...)\n",
      "[INFO ] Setting ODBC version to 0003\n",
      "[INFO ] Leaving SQLSetEnvAttr(" + e + ", SQL_ATTR_ODBC_VERSION, ...)\n",
      "[INFO ] Entering SQLGetEnvAttr(" + e + ", SQL_ATTR_ODBC_VERSION)\n",
      "[INFO ] ODBC version is 0003\n",
      "[INFO ] Leaving SQLGetEnvAttr(" + e + ", SQL_ATTR_ODBC_VERSION)\n",
      "[WARN ] Unrecognized/unsupported environment attribute type 201.\n",
      "[INFO ] odbc_alloc_desc:  Allocated descriptor with handle " + d + "\n",
      "[INFO ] Entering SQLGetFunctions(" + c + ", SQL_API_SQLFETCH (13), ...)\n",
      "[INFO ] Leaving SQLGetFunctions(" + c + ", SQL_API_SQLFETCH (13), ...) with rc = 0\n",
      std::string("[TRACE] Entering SQLGetDiagRecW(SQL_HANDLE_ENV, ") + h8 + ", 2, ...)\n",
      "[INFO ] RecNumber 2 must be <= error-count (1); returning SQL_NO_DATA\n",
      std::string("[TRACE] Leaving SQLGetDiagRecW(SQL_HANDLE_ENV, ") + h8 +
          ", 2, ...) with rc = 100\n",
      "[INFO ] odbc_free_desc:  Deleted descriptor with handle " + d + "\n",
      "[INFO ] odbc_free_env:  Deleted environment with handle " + e + "\n",
  };
  const std::string text = log_since(mark);
  // Each search starts where the last match ended, which enforces the order while letting other
  // lines stand in between. A missing line leaves the position as it was, so the lines after it
  // are still checked.
  size_t from = 0;
  for (const std::string &line : lines) {
    const size_t at = text.find(line, from);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (at != std::string::npos) from = at + line.size();
  }
}

// Every SQL_ERROR leaves a record, so that clients have a reason to show: a table of calls into
// their error paths on a statement of a connection without a session. The one exception is the
// Driver Manager's SQL_ATTR_ANSI_APP question, to which SQL_ERROR without a record is the answer.
TEST_F(FrameConformance, EverySqlErrorCarriesARecord) {
  // Made before the table. The empty list below also shows that no record from SetUp's failed
  // connect is left to read.
  EXPECT_EQ(call<SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetConnectAttrW")(
                dbc, SQL_ATTR_ANSI_APP, (SQLPOINTER)SQL_AA_TRUE, 0),
            SQL_ERROR);
  EXPECT_TRUE(states(SQL_HANDLE_DBC, dbc).empty());

  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  SQLWCHAR buf[64] = {0};
  SQLSMALLINT len = 0, type = 0;
  SQLLEN n = 0;
  SQLINTEGER value = 0;
  SQLPOINTER token = nullptr;
  // A named string, not a temporary, because the lambdas take its c_str() only when they run.
  const wstring16 sql = W("SELECT 1");
  // The call is wrapped in a function so that the loop can read the records straight after it.
  // `handle_type` says which handle should hold them, and `what` names the case in a failure.
  struct Case {
    const char *what;
    SQLSMALLINT handle_type;
    std::function<SQLRETURN()> run;
  };
  // The cases share one statement, so their order counts: SQLDescribeParam and SQLExecute run
  // before SQLExecDirectW has given it any SQL.
  const Case cases[] = {
      {"SQLFreeStmt with an unknown option", SQL_HANDLE_STMT,
       [&] { return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt")(stmt, 99); }},
      {"SQLSetPos", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT)>("SQLSetPos")(
             stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
       }},
      {"SQLDescribeParam before a prepare", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT *, SQLULEN *, SQLSMALLINT *,
                               SQLSMALLINT *)>("SQLDescribeParam")(stmt, 1, &type, nullptr, nullptr,
                                                                   nullptr);
       }},
      {"SQLExecute before a prepare", SQL_HANDLE_STMT,
       [&] { return call<SQLRETURN(SQLHSTMT)>("SQLExecute")(stmt); }},
      {"SQLExecDirectW without a session", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLWCHAR *, SQLINTEGER)>("SQLExecDirectW")(
             stmt, (SQLWCHAR *)sql.c_str(), SQL_NTS);
       }},
      {"SQLParamData without data at execution", SQL_HANDLE_STMT,
       [&] { return call<SQLRETURN(SQLHSTMT, SQLPOINTER *)>("SQLParamData")(stmt, &token); }},
      {"SQLPutData without data at execution", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLPOINTER, SQLLEN)>("SQLPutData")(stmt, &value, 4);
       }},
      {"SQLFetch without a result", SQL_HANDLE_STMT,
       [&] { return call<SQLRETURN(SQLHSTMT)>("SQLFetch")(stmt); }},
      {"SQLCloseCursor without a cursor", SQL_HANDLE_STMT,
       [&] { return call<SQLRETURN(SQLHSTMT)>("SQLCloseCursor")(stmt); }},
      {"SQLColAttributeW without a result", SQL_HANDLE_STMT,
       [&] {
         // This call takes its buffer length in bytes, hence sizeof; SQLBrowseConnectW and
         // SQLNativeSqlW below count characters and get 64.
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                               SQLSMALLINT *, SQLLEN *)>("SQLColAttributeW")(
             stmt, 1, SQL_DESC_NAME, buf, sizeof buf, &len, &n);
       }},
      {"SQLGetData without a row", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>(
             "SQLGetData")(stmt, 1, SQL_C_SLONG, &value, 0, &n);
       }},
      {"SQLTablesW without a session", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                               SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT)>("SQLTablesW")(
             stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLSetStmtAttrW of an unknown attribute", SQL_HANDLE_STMT,
       [&] {
         return call<SQLRETURN(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetStmtAttrW")(
             stmt, 987654, nullptr, 0);
       }},
      {"SQLBrowseConnectW", SQL_HANDLE_DBC,
       [&] {
         return call<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                               SQLSMALLINT *)>("SQLBrowseConnectW")(dbc, buf, 0, buf, 64, &len);
       }},
      {"SQLNativeSqlW", SQL_HANDLE_DBC,
       [&] {
         return call<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLINTEGER, SQLWCHAR *, SQLINTEGER,
                               SQLINTEGER *)>("SQLNativeSqlW")(dbc, (SQLWCHAR *)sql.c_str(),
                                                               SQL_NTS, buf, 64, nullptr);
       }},
      {"SQLEndTran with an unknown completion type", SQL_HANDLE_DBC,
       [&] {
         // 7 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1).
         return call<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT)>("SQLEndTran")(SQL_HANDLE_DBC,
                                                                                   dbc, 7);
       }},
  };
  for (const Case &c : cases) {
    const SQLRETURN rc = c.run();
    if (rc != SQL_ERROR) continue;  // some calls succeed here; only failures are checked
    // Everything not marked as a statement case is looked up on the connection, so a case on
    // another handle type would need a change here.
    const SQLHANDLE h = c.handle_type == SQL_HANDLE_STMT ? stmt : dbc;
    EXPECT_FALSE(states(c.handle_type, h).empty()) << c.what << " failed without a record";
  }
  // A failure reported by the frame's own record names the call (none of the above needed it).
  EXPECT_EQ(log().find("returned SQL_ERROR without a diagnostic record"), std::string::npos)
      << log();
  d_free(SQL_HANDLE_STMT, stmt);
}
