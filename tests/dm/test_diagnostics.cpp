// Diagnostic records of the driver as an application reads them through the Driver Manager:
// a connect that fails on the settings, before any request to the service, and messages cut
// by DiagMsgMaxLength.

#include <map>
#include <string>
#include <vector>

#include "support/direct_driver.h"
#include "support/dm_fixture.h"
#include "support/service_fixture.h"

using namespace ztest;

namespace {

// Writes a DSN whose settings cannot work, connects to it and searches the connection handle's
// records for the expected SQLSTATE and text. keys() completes the DSN section, connect() makes
// the call with fixed credentials, and the records are read before the handle is used again.
class DiagnosticsDm : public DmTest {
 protected:
  void SetUp() override {
    DmTest::SetUp();
    if (!DirectDriver::instance().has("SQLConnectW")) GTEST_SKIP() << "driver cannot connect yet";
  }
  // The W() temporaries live until the end of the full expression, so their pointers stay valid
  // throughout the call.
  SQLRETURN connect(SQLHDBC dbc, const std::string &dsn) {
    return SQLConnectW(dbc, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS, (SQLWCHAR *)W("u").c_str(),
                       SQL_NTS, (SQLWCHAR *)W("p").c_str(), SQL_NTS);
  }
  std::map<std::string, std::string> keys(std::map<std::string, std::string> extra) {
    extra["LogPath"] = config().log_path();
    return extra;
  }
};

const std::string kServerNameMissing = "Couldn't read required connection attribute ServerName";

}  // namespace

TEST_F(DiagnosticsDm, SettingsFailureReachesTheApplication) {
  config().add_dsn("diag_nosrv", keys({{"UID", "x"}}));
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc, "diag_nosrv"), SQL_ERROR);
  const auto records = diag_records(SQL_HANDLE_DBC, dbc);
  ASSERT_FALSE(records.empty());
  bool found = false;
  // The expected record may stand at any position, so its native code is checked where state and
  // text both match.
  for (const DiagRecord &r : records) {
    if (r.sqlstate == "08001" &&
        r.message.find("[Zorvel][KYVO-ODBC] " + kServerNameMissing) != std::string::npos) {
      found = true;
      EXPECT_EQ(r.native, 18);
    }
  }
  EXPECT_TRUE(found) << diag_text(SQL_HANDLE_DBC, dbc);
}

TEST_F(DiagnosticsDm, InvalidMessageLimitFailsTheConnect) {
  config().add_dsn("diag_zero", keys({{"ServerName", "127.0.0.1"}, {"DiagMsgMaxLength", "0"}}));
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc, "diag_zero"), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "08001"));
  EXPECT_NE(diag_text(SQL_HANDLE_DBC, dbc)
                .find("DiagMsgMaxLength must be -1 (no limit) or greater than 0 (got 0)"),
            std::string::npos)
      << diag_text(SQL_HANDLE_DBC, dbc);
}

namespace {

// DiagMsgMaxLength on connections to a real service, read back through the Driver Manager.
class MessageLimit : public ServiceTest {
 protected:
  bool connect_in_setup() override { return false; }
  // A connection whose messages are limited to `limit`; a statement on it that failed.
  SQLHSTMT failed_statement(int limit, const std::string &sql) {
    SQLHDBC conn = alloc_dbc();
    const std::string in = "DSN=kyvo;UID=" + service->options().user +
                           ";PWD=" + service->options().password +
                           ";DiagMsgMaxLength=" + std::to_string(limit);
    EXPECT_EQ(SQLDriverConnectW(conn, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, nullptr, 0,
                                nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << diag_text(SQL_HANDLE_DBC, conn);
    SQLHSTMT stmt = alloc_stmt(conn);
    EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR *)W(sql).c_str(), SQL_NTS), SQL_ERROR);
    return stmt;
  }
};

const std::string kPrefix = "[Zorvel][KYVO-ODBC] ";
const std::string kTableSql = "SELECT * FROM no_such_table_here";

}  // namespace

TEST_F(MessageLimit, MessageIsCutToTheLimitAndItsLengthIsWhatWasWritten) {
  // The whole message without a limit, to compare against.
  std::u16string full;
  {
    SQLHSTMT stmt = failed_statement(-1, kTableSql);
    SQLWCHAR text[512];
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, text, 512, &len),
              SQL_SUCCESS);
    full.assign(reinterpret_cast<const char16_t *>(text), len);
    ASSERT_EQ(full.substr(0, kPrefix.size()), u"[Zorvel][KYVO-ODBC] ");
    ASSERT_GT(full.size(), 60u);
  }
  const std::u16string text_only = full.substr(kPrefix.size());
  struct Case {
    int limit;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      // Below twice the prefix the text alone is given: the prefix says nothing of the cause.
      {20, text_only.substr(0, 19)},
      {40, text_only.substr(0, 39)},
      {41, full.substr(0, 40)},
      {50, full.substr(0, 49)},
      {static_cast<int>(full.size()) + 1, full},
      {1000, full},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("DiagMsgMaxLength=" + std::to_string(c.limit));
    SQLHSTMT stmt = failed_statement(c.limit, kTableSql);
    SQLWCHAR text[512];
    for (SQLWCHAR &unit : text) unit = 0xABAB;
    SQLSMALLINT len = -1;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, text, 512, &len),
              SQL_SUCCESS);
    EXPECT_EQ(static_cast<size_t>(len), c.expected.size());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(text), len), c.expected);
    EXPECT_EQ(text[len], 0);
    EXPECT_EQ(text[len + 1], 0xABAB) << "written past the terminator";

    // The same text through SQLGetDiagFieldW, counted in bytes.
    SQLWCHAR field[512];
    SQLSMALLINT bytes = -1;
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, field,
                               sizeof(field), &bytes),
              SQL_SUCCESS);
    EXPECT_EQ(static_cast<size_t>(bytes), 2 * c.expected.size());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(field)), c.expected);
  }
}

TEST_F(MessageLimit, CutsNeverSplitACharacter) {
  // Characters outside the BMP take two UTF-16 units; the table name comes back in the message.
  const std::string sql =
      "SELECT * FROM \"t\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"";
  for (int limit = 60; limit <= 80; ++limit) {
    SCOPED_TRACE("DiagMsgMaxLength=" + std::to_string(limit));
    SQLHSTMT stmt = failed_statement(limit, sql);
    SQLWCHAR text[512] = {0};
    SQLSMALLINT len = -1;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, text, 512, &len),
              SQL_SUCCESS);
    ASSERT_GT(len, 0);
    EXPECT_LE(len, limit - 1);
    EXPECT_FALSE(text[len - 1] >= 0xD800 && text[len - 1] <= 0xDBFF) << "half a character";
    EXPECT_EQ(text[len], 0);
    // A buffer smaller than the message: the cut ends at a character too.
    SQLWCHAR small[8] = {0};
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, small, 8, &len),
              SQL_SUCCESS_WITH_INFO);
    const size_t written = std::char_traits<char16_t>::length(reinterpret_cast<char16_t *>(small));
    ASSERT_GT(written, 0u);
    EXPECT_FALSE(small[written - 1] >= 0xD800 && small[written - 1] <= 0xDBFF);
  }
}
