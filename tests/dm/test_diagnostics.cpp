// Diagnostic records of the driver as an application reads them through the Driver Manager:
// a connect that fails on the settings, before any request to the service.

#include <map>
#include <string>

#include "support/direct_driver.h"
#include "support/dm_fixture.h"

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
  // ServerName is present, so the limit is the setting at fault: 0 lies between the accepted -1
  // and 1.
  config().add_dsn("diag_zero", keys({{"ServerName", "127.0.0.1"}, {"DiagMsgMaxLength", "0"}}));
  SQLHDBC dbc = alloc_dbc();
  ASSERT_EQ(connect(dbc, "diag_zero"), SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "08001"));
  EXPECT_NE(diag_text(SQL_HANDLE_DBC, dbc)
                .find("Diagnostic message max-length must be -1, or > 0 (got 0)"),
            std::string::npos)
      << diag_text(SQL_HANDLE_DBC, dbc);
}
