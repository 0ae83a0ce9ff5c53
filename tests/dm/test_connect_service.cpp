// Connecting to a real kyvo-local through the Driver Manager: SQLDriverConnectW and the
// connection attributes. (The Driver Manager frees the driver's connection at SQLDisconnect and
// answers a connection string without a DSN itself, so session reuse and those cases are tested
// on the driver directly, in tests/direct/test_connect_direct.cpp.)

#include <stdlib.h>

#include <fstream>

#include "support/service_fixture.h"

using namespace ztest;

namespace {

// Wraps SQLDriverConnectW for tests against the service that ServiceTest runs. The tests that
// connect allocate their own handle, while ConnectionAttributes works on the fixture's dbc.
class ConnectService : public ServiceTest {
 protected:
  // out_len counts characters, not bytes. A caller that does not want the completed string passes
  // a null out, a length of 0 and a null len_ptr.
  SQLRETURN driver_connect(SQLHDBC conn, const std::string &in, SQLWCHAR *out, SQLSMALLINT out_len,
                           SQLSMALLINT *len_ptr, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                           SQLHWND window = nullptr) {
    return SQLDriverConnectW(conn, window, (SQLWCHAR *)W(in).c_str(), SQL_NTS, out, out_len,
                             len_ptr, completion);
  }
  // Holds neither a DSN nor a trailing semicolon, so callers put "DSN=kyvo;" in front of it.
  std::string credentials() const {
    return "UID=" + service->options().user + ";PWD=" + service->options().password;
  }
};

}  // namespace

TEST_F(ConnectService, DriverConnectWritesTheOutputStringAndReportsTruncation) {
  SQLHDBC conn = alloc_dbc();
  SQLWCHAR full[1024];
  SQLSMALLINT full_len = 0;
  ASSERT_ODBC_OK(driver_connect(conn, "DSN=kyvo;" + credentials(), full, 1024, &full_len),
                 SQL_HANDLE_DBC, conn);
  std::string out = U8(full);
  // The reported length is in UTF-16 units without the terminator, so it is compared with the
  // string converted back to wide form.
  EXPECT_EQ(static_cast<size_t>(full_len), W(out).size());
  EXPECT_NE(out.find("DSN=kyvo"), std::string::npos) << out;
  EXPECT_NE(out.find("PWD=" + service->options().password), std::string::npos) << out;
  // The handle must be disconnected before the second connect can use it.
  ASSERT_EQ(SQLDisconnect(conn), SQL_SUCCESS);

  SQLWCHAR small[10];
  // The filler is not zero, so a missing terminator would show up in the comparison below instead
  // of passing by luck.
  for (auto &c : small) c = 0xABAB;
  SQLSMALLINT len = 0;
  // A short buffer does not fail the connection; it only turns the result into a warning.
  ASSERT_EQ(driver_connect(conn, "DSN=kyvo;" + credentials(), small, 10, &len),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, conn, "01004")) << diag_text(SQL_HANDLE_DBC, conn);
  // The full length is reported, not the part that fitted, so a caller can size a second buffer
  // from it.
  EXPECT_EQ(len, full_len);
  // Ten units hold 9 characters and the terminator.
  EXPECT_EQ(U8(small), out.substr(0, 9));
}

TEST_F(ConnectService, NoDialogIsShownWhenCredentialsAreMissing) {
  SQLHDBC conn = alloc_dbc();
  int window = 0;
  // A window handle and SQL_DRIVER_COMPLETE would need a dialog, which this platform lacks.
  EXPECT_EQ(
      driver_connect(conn, "DSN=kyvo", nullptr, 0, nullptr, SQL_DRIVER_COMPLETE, (SQLHWND)&window),
      SQL_ERROR);
  EXPECT_NE(driver_log().find("Config dialog is not supported on this platform."),
            std::string::npos);
  // Without prompting the login is tried with what there is, and refused by the service.
  EXPECT_EQ(
      driver_connect(conn, "DSN=kyvo", nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT, (SQLHWND)&window),
      SQL_ERROR);
  EXPECT_NE(diag_text(SQL_HANDLE_DBC, conn).find("Authentication failed"), std::string::npos)
      << diag_text(SQL_HANDLE_DBC, conn);
}

TEST_F(ConnectService, ConnectionAttributes) {
  ASSERT_ODBC_OK(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)30, 0), SQL_HANDLE_DBC,
                 dbc);
  SQLUINTEGER value = 0;
  ASSERT_ODBC_OK(SQLGetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, &value, 0, nullptr),
                 SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(value, 30u);
  ASSERT_ODBC_OK(SQLSetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)7, 0),
                 SQL_HANDLE_DBC, dbc);
  ASSERT_ODBC_OK(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, &value, 0, nullptr),
                 SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(value, 7u);
  ASSERT_ODBC_OK(SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &value, 0, nullptr),
                 SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(value, static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED));

  EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0),
            SQL_ERROR);
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, dbc, "HYC00")) << diag_text(SQL_HANDLE_DBC, dbc);

  int window = 0;
  ASSERT_ODBC_OK(SQLSetConnectAttrW(dbc, SQL_ATTR_QUIET_MODE, &window, 0), SQL_HANDLE_DBC, dbc);
  SQLPOINTER quiet = nullptr;
  ASSERT_ODBC_OK(SQLGetConnectAttrW(dbc, SQL_ATTR_QUIET_MODE, &quiet, 0, nullptr), SQL_HANDLE_DBC,
                 dbc);
  EXPECT_EQ(quiet, (SQLPOINTER)&window);

  SQLWCHAR catalog[8];
  for (auto &c : catalog) c = 0xABAB;
  SQLINTEGER catalog_len = -1;
  ASSERT_ODBC_OK(
      SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof(catalog), &catalog_len),
      SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(catalog_len, 0);
  EXPECT_EQ(catalog[0], 0);
  EXPECT_EQ(catalog[1], 0xABAB);
}

// Credentials the service refuses: 28000 first, naming the user, through the gateway and with
// the gateway bypassed; the records of the exchange follow.
TEST_F(ConnectService, RefusedCredentialsAre28000NamingTheUser) {
  struct Case {
    const char *name;
    std::string user, password;
    bool bypass;
  } cases[] = {
      {"wrong password", service->options().user, "not-the-password", false},
      {"unknown user", "nobody-here", service->options().password, false},
      {"wrong password, gateway bypassed", service->options().user, "wrong", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SQLHDBC conn = alloc_dbc();
    const std::string in = "DSN=kyvo;UID=" + c.user + ";PWD=" + c.password +
                           (c.bypass ? ";BypassApiGateway=true" : "");
    ASSERT_EQ(driver_connect(conn, in, nullptr, 0, nullptr), SQL_ERROR);
    const auto records = diag_records(SQL_HANDLE_DBC, conn);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].sqlstate, "28000") << diag_text(SQL_HANDLE_DBC, conn);
    EXPECT_NE(records[0].message.find("refused the credentials of user \"" + c.user + "\""),
              std::string::npos)
        << records[0].message;
    EXPECT_NE(records[0].message.find("PWD"), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].message.find(c.password), std::string::npos) << "the password shown";
    EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, conn, "08S01"));
  }
}

// A DSN with the legacy EnableTLS1.1 key, in the user's own odbc.ini and in the system one: the
// connection reads it as SSLVersion=tls1.1, and no odbc.ini changes, comments and other sections
// included; a second connect reads the same DSN the same way.
TEST_F(ConnectService, LegacyTlsKeyIsReadAsTls11WithoutRewritingAnyOdbcIni) {
  const std::string system_ini = odbc_config().odbc_ini_path();
  const std::string user_ini = odbc_config().dir() + "/user-odbc.ini";
  auto legacy_section = [&](const std::string &name) {
    std::string text =
        "[" + name + "]\n; TLS 1.1 for the old gateway\nDriver=" + std::string(kDriverName) + "\n";
    for (const auto &kv : dsn_keys()) text += kv.first + "=" + kv.second + "\n";
    return text + "EnableTLS1.1=yes\n";
  };
  {
    std::ofstream(system_ini, std::ios::app) << "\n# the machine's data sources\n"
                                             << legacy_section("legacy-system");
    std::ofstream(user_ini) << "; my data sources\n"
                            << legacy_section("legacy-user")
                            << "\n[other]\n# not this one\nDriver=" << kDriverName
                            << "\nServerName=elsewhere\n";
  }
  const std::string system_before = odbc_config().read_file(system_ini);
  const std::string user_before = odbc_config().read_file(user_ini);
  // The installer reads ODBCINI at each call: the user's file is now a file of its own.
  const std::string saved_odbcini = getenv("ODBCINI");
  setenv("ODBCINI", user_ini.c_str(), 1);
  for (const char *dsn : {"legacy-user", "legacy-system"}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(dsn) + " connect " + std::to_string(round + 1));
      const size_t mark = driver_log().size();
      SQLHDBC conn = alloc_dbc();
      EXPECT_ODBC_OK(connect(conn, dsn), SQL_HANDLE_DBC, conn);
      SQLDisconnect(conn);
      const std::string log = driver_log().substr(mark);
      EXPECT_NE(log.find("SSLVersion = \"tls1.1\""), std::string::npos) << log;
    }
  }
  setenv("ODBCINI", saved_odbcini.c_str(), 1);
  EXPECT_EQ(odbc_config().read_file(user_ini), user_before);
  EXPECT_EQ(odbc_config().read_file(system_ini), system_before);
}
