// Connection strings as applications write them, through the Driver Manager against a real
// kyvo-local: DSN-less strings that name the driver (how pyodbc, PHP and most tools connect),
// and ODBC's brace quoting of values.

#include "support/service_fixture.h"

using namespace ztest;

namespace {

// A password that needs the braces: it holds ";", "=" and "}".
const char *kBracePassword = "Sq;cr=et}Zx9w";

class ConnectStrings : public ServiceTest {
 protected:
  bool connect_in_setup() override { return false; }
  void adjust_service(KyvoOptions &options) override { options.password = kBracePassword; }

  // The password as a braced value: "}" doubled.
  static std::string braced_password() { return "{Sq;cr=et}}Zx9w}"; }
  // The service, and the test's own log file (a DSN-less string has no other).
  std::string server() const {
    return "ServerName=127.0.0.1;ServerPort=" + std::to_string(service->port()) +
           ";LogPath=" + odbc_config().log_path();
  }
  SQLRETURN driver_connect(SQLHDBC conn, const std::string &in, std::string *out = nullptr) {
    SQLWCHAR buffer[1024] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLDriverConnectW(conn, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, buffer,
                                     1024, &len, SQL_DRIVER_NOPROMPT);
    if (out != nullptr) *out = U8(buffer);
    return rc;
  }
};

}  // namespace

TEST_F(ConnectStrings, DriverNamedWithoutDsnTakesEverySettingFromTheString) {
  // The DSN of the fixture holds UseSSL=false; a DSN-less string must not read it.
  const std::string creds = ";UID=" + service->options().user + ";PWD=" + braced_password();
  SQLHDBC https = alloc_dbc();
  EXPECT_EQ(driver_connect(https, std::string("DRIVER={") + kDriverName + "};" + server() + creds),
            SQL_ERROR)
      << "UseSSL defaults to true: HTTPS against the service's plain HTTP port must fail";
  EXPECT_FALSE(has_sqlstate(SQL_HANDLE_DBC, https, "IM007")) << diag_text(SQL_HANDLE_DBC, https);

  SQLHDBC conn = alloc_dbc();
  std::string out;
  const std::string in = std::string("Driver={") + kDriverName + "};" + server() +
                         ";UseSSL=false;LogLevel=INFO" + creds;
  ASSERT_ODBC_OK(driver_connect(conn, in, &out), SQL_HANDLE_DBC, conn);
  SQLHSTMT stmt = alloc_stmt(conn);
  ASSERT_ODBC_OK(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT 1").c_str(), SQL_NTS), SQL_HANDLE_STMT,
                 stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // The output string connects again by itself: it names the driver and quotes the password.
  EXPECT_EQ(out.find("DSN="), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("DRIVER=") + kDriverName + ";"), std::string::npos) << out;
  EXPECT_NE(out.find("PWD=" + braced_password()), std::string::npos) << out;
  ASSERT_EQ(SQLDisconnect(conn), SQL_SUCCESS);
  ASSERT_ODBC_OK(driver_connect(conn, out), SQL_HANDLE_DBC, conn);

  // No part of the secret is in the log, not even its part after the first ";"; its key is.
  const std::string log = driver_log();
  EXPECT_NE(log.find("InConnectionString=keys DRIVER, SERVERNAME"), std::string::npos) << log;
  for (const char *part : {"cr=et", "Zx9w", "Sq;"}) {
    EXPECT_EQ(log.find(part), std::string::npos) << part << " leaked:\n" << log;
  }
}

TEST_F(ConnectStrings, BracedPasswordReachesTheServiceWholeThroughADsnToo) {
  const std::string in = "DSN=kyvo;UID=" + service->options().user + ";PWD=";
  SQLHDBC conn = alloc_dbc();
  ASSERT_ODBC_OK(driver_connect(conn, in + braced_password()), SQL_HANDLE_DBC, conn);
  // Without braces the value ends at the first ";" and the service refuses it.
  SQLHDBC plain = alloc_dbc();
  EXPECT_EQ(driver_connect(plain, in + kBracePassword), SQL_ERROR);
}

TEST_F(ConnectStrings, UnknownKeysAndUnusableValuesAreReportedAndTheConnectGoesOn) {
  struct Case {
    const char *name;
    std::string extra;                 // appended to a string that connects
    std::vector<std::string> notices;  // texts the 01S00 records must hold, in order
  };
  const std::vector<Case> cases = {
      {"mistyped key", ";ServrPort=1", {"Unknown attribute SERVRPORT"}},
      {"bad boolean", ";BufferLogWrites=maybe", {"BufferLogWrites=maybe", "false is used"}},
      {"bad integer and unknown key",
       ";QueryBatchSize=12ab;Colour=blue",
       {"Unknown attribute COLOUR", "QueryBatchSize=12ab", "0 is used instead"}},
      {"Driver Manager keys only", std::string(";DRIVER={") + kDriverName + "}", {}},
  };
  const std::string base = "DSN=kyvo;UID=" + service->options().user + ";PWD=" + braced_password();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SQLHDBC conn = alloc_dbc();
    const SQLRETURN rc = driver_connect(conn, base + c.extra);
    const std::vector<DiagRecord> records = diag_records(SQL_HANDLE_DBC, conn);
    if (c.notices.empty()) {
      EXPECT_EQ(rc, SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, conn);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_DBC, conn);
    std::string all;
    for (const DiagRecord &r : records) {
      EXPECT_EQ(r.sqlstate, "01S00") << r.message;
      all += r.message + "\n";
    }
    size_t from = 0;
    for (const std::string &text : c.notices) {
      const size_t at = all.find(text, from);
      EXPECT_NE(at, std::string::npos) << text << " missing or out of order in:\n" << all;
      if (at != std::string::npos) from = at;
    }
  }
}

// Every key with an empty, a malformed and an out-of-range value, as connection-keys.md lists
// them: an empty value is the key left out (its default, no record); a value that does not parse
// takes the default with a 01S00 record naming the key; a value outside the key's range or
// choices is refused with an 08001 record that starts with the key's name.
TEST_F(ConnectStrings, EveryKeyTakesItsDefaultOrIsRefusedByName) {
  enum Outcome { kDefaultSilently, kDefaultWithNotice, kRefused };
  struct Case {
    const char *key;
    const char *value;
    Outcome outcome;
    const char *also = "";  // further keys the case needs, e.g. a proxy host for the proxy keys
  };
  const char *proxy = ";ProxyHost=127.0.0.1";
  const std::vector<Case> cases = {
      {"ServerName", "", kRefused},
      {"ServerPort", "", kDefaultSilently},
      {"ServerPort", "8o80", kDefaultWithNotice},
      {"ServerPort", "70000", kRefused},
      {"ServerPort", "-1", kRefused},
      {"ZorvelEnvHost", "", kDefaultSilently},
      {"ProtocolVersion", "", kDefaultSilently},
      {"UseSSL", "", kDefaultSilently},
      {"UseSSL", "maybe", kDefaultWithNotice},
      {"SSLVersion", "", kDefaultSilently},
      {"SSLVersion", "tls9", kRefused},
      {"SSLVerifyServer", "", kDefaultSilently},
      {"SSLVerifyServer", "sometimes", kDefaultWithNotice},
      {"SSLCAFile", "", kDefaultSilently},
      {"SSLCAPath", "", kDefaultSilently},
      {"ProxyType", "", kDefaultSilently, proxy},
      {"ProxyType", "ftp", kRefused, proxy},
      {"ProxyHost", "", kDefaultSilently},
      {"ProxyPort", "", kDefaultSilently, proxy},
      {"ProxyPort", "31x8", kDefaultWithNotice, proxy},
      {"ProxyPort", "70000", kRefused, proxy},
      {"UseUTF8", "", kDefaultSilently},
      {"UseUTF8", "perhaps", kDefaultWithNotice},
      {"Logging", "", kDefaultSilently},
      {"Logging", "loud", kDefaultWithNotice},
      // An empty LogPath is left out: its default is /tmp/zodbc.log, shared by the machine.
      {"LogLevel", "", kDefaultSilently},
      {"LogLevel", "LOUD", kDefaultWithNotice},
      {"BufferLogWrites", "", kDefaultSilently},
      {"BufferLogWrites", "2", kDefaultWithNotice},
      {"TraceLibCurl", "", kDefaultSilently},
      {"TraceLibCurl", "y", kDefaultWithNotice},
      {"DiagMsgMaxLength", "", kDefaultSilently},
      {"DiagMsgMaxLength", "long", kDefaultWithNotice},
      {"DiagMsgMaxLength", "0", kRefused},
      {"DiagMsgMaxLength", "-2", kRefused},
      {"QueryBatchSize", "", kDefaultSilently},
      {"QueryBatchSize", "1e3", kDefaultWithNotice},
      {"QueryBatchSize", "-1", kRefused},
      {"PageLimitMB", "", kDefaultSilently},
      {"PageLimitMB", "64MB", kDefaultWithNotice},
      {"PageLimitMB", "0", kRefused},
      {"PageLimitMB", "1048577", kRefused},
      {"StallTimeout", "", kDefaultSilently},
      {"StallTimeout", "1m", kDefaultWithNotice},
      {"StallTimeout", "-1", kRefused},
      {"ClientId", "", kDefaultSilently},
      {"Consumer", "", kDefaultSilently},
      {"BypassApiGateway", "", kDefaultSilently},
      {"BypassApiGateway", "nope", kDefaultWithNotice},
      {"EnableTLS1.1", "", kDefaultSilently},
      {"EnableTLS1.1", "always", kDefaultWithNotice},
  };
  const std::string base = std::string("DRIVER={") + kDriverName + "};" + server() +
                           ";UseSSL=false;UID=" + service->options().user +
                           ";PWD=" + braced_password();
  for (const Case &c : cases) {
    const std::string key = c.key;
    SCOPED_TRACE(key + "=" + c.value);
    SQLHDBC conn = alloc_dbc();
    // The last occurrence of a key wins, so the value overrides the base string's.
    const SQLRETURN rc = driver_connect(conn, base + c.also + ";" + key + "=" + c.value);
    const std::vector<DiagRecord> records = diag_records(SQL_HANDLE_DBC, conn);
    const std::string text = diag_text(SQL_HANDLE_DBC, conn);
    const std::string prefix = "[Zorvel][KYVO-ODBC] ";
    int notices = 0;
    int refusals = 0;
    for (const DiagRecord &r : records) {
      if (r.sqlstate == "01S00" && r.message.find(key + "=" + c.value) != std::string::npos) {
        ++notices;
      }
      if (r.sqlstate == "08001" &&
          (r.message.rfind(prefix + key + " must be", 0) == 0 ||
           r.message == prefix + "Couldn't read required connection attribute " + key)) {
        ++refusals;
      }
    }
    switch (c.outcome) {
      case kDefaultSilently:
        EXPECT_EQ(notices + refusals, 0) << text;
        break;
      case kDefaultWithNotice:
        EXPECT_EQ(notices, 1) << text;
        EXPECT_EQ(refusals, 0) << text;
        break;
      case kRefused:
        EXPECT_EQ(rc, SQL_ERROR) << text;
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].sqlstate, "08001") << text;
        EXPECT_EQ(refusals, 1) << text;
        break;
    }
    SQLDisconnect(conn);
  }
  // Where the default lets the connect through, it does: an empty SSL version or protocol
  // version is the default, not a value the transport or the URL cannot use.
  for (const char *blank : {";SSLVersion=", ";ProtocolVersion=", ";QueryBatchSize="}) {
    SCOPED_TRACE(blank);
    SQLHDBC conn = alloc_dbc();
    EXPECT_EQ(driver_connect(conn, base + blank), SQL_SUCCESS) << diag_text(SQL_HANDLE_DBC, conn);
    SQLDisconnect(conn);
  }
}

TEST_F(ConnectStrings, SqlConnectReportsAProfileValueItCannotUse) {
  std::map<std::string, std::string> keys = dsn_keys();
  keys["QueryBatchSize"] = "lots";
  config().add_dsn("badvalue", keys);
  SQLHDBC conn = alloc_dbc();
  ASSERT_EQ(connect(conn, "badvalue"), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_DBC, conn);
  const std::vector<DiagRecord> records = diag_records(SQL_HANDLE_DBC, conn);
  ASSERT_EQ(records.size(), 1u) << diag_text(SQL_HANDLE_DBC, conn);
  EXPECT_EQ(records[0].sqlstate, "01S00");
  EXPECT_NE(records[0].message.find("QueryBatchSize=lots is not a whole number; 0 is used instead"),
            std::string::npos)
      << records[0].message;
}

TEST_F(ConnectStrings, SqlConnectNamesAnEntryOfTheDsnSectionThatNothingReads) {
  std::map<std::string, std::string> keys = dsn_keys();
  keys["ServrPort"] = "1";            // mistyped: the driver would use the default port
  keys["Description"] = "team copy";  // the installer's, not unknown
  keys["DMConnAttr"] = "";            // the Driver Manager's, not unknown
  config().add_dsn("typo", keys);
  SQLHDBC conn = alloc_dbc();
  ASSERT_EQ(connect(conn, "typo"), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_DBC, conn);
  const std::vector<DiagRecord> records = diag_records(SQL_HANDLE_DBC, conn);
  ASSERT_EQ(records.size(), 1u) << diag_text(SQL_HANDLE_DBC, conn);
  EXPECT_EQ(records[0].sqlstate, "01S00");
  EXPECT_NE(records[0].message.find(
                "Unknown attribute ServrPort in the odbc.ini section of DSN typo is ignored"),
            std::string::npos)
      << records[0].message;
}

TEST_F(ConnectStrings, NeitherDsnNorDriverFails) {
  SQLHDBC conn = alloc_dbc();
  EXPECT_EQ(driver_connect(conn, server() + ";UseSSL=false;UID=" + service->options().user +
                                     ";PWD=" + braced_password()),
            SQL_ERROR);
  // The Driver Manager answers it itself (the driver gives IM007 when called directly).
  EXPECT_TRUE(has_sqlstate(SQL_HANDLE_DBC, conn, "IM002")) << diag_text(SQL_HANDLE_DBC, conn);
  EXPECT_EQ(service->request_count("POST", "/"), 0);
}
