// Connection settings: applying a map step by step with its 08001 failures, the URL layouts,
// the log configuration, the diagnostic message cap, connection handle allocation, and a DSN
// created through the installer library read back by a connection.

#include <gtest/gtest.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_map.h"
#include "connection/connection.h"
#include "connection/connection_settings.h"
#include "connection/log_config.h"
#include "diag/diagnostics.h"
#include "driver/alloc.h"
#include "driver/driver_state.h"
#include "driver/env.h"
#include "support/log_capture.h"
#include "support/odbc_config.h"
#include "util/utf_strings.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

// An environment and a connection allocated the way SQLAllocHandle does it.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ztest::odbc_config();
    // The order is fixed: a connection is allocated under an environment that already exists. The
    // ASSERT forms end SetUp at the first failure, so no later step works with a null handle.
    ASSERT_EQ(odbc_alloc_env(&henv), SQL_SUCCESS);
    ASSERT_EQ(odbc_alloc_conn(DriverState::singleton().handle_to_env(henv), &hdbc), SQL_SUCCESS);
    conn = DriverState::singleton().handle_to_conn(hdbc);
    ASSERT_TRUE(conn);
  }
  void TearDown() override {
    // The fixture gives up its own reference first. The connection is then freed before the
    // environment, because odbc_free_env fails while a connection is still registered.
    conn.reset();
    EXPECT_EQ(odbc_free_conn(hdbc), SQL_SUCCESS);
    EXPECT_EQ(odbc_free_env(henv), SQL_SUCCESS);
  }
  // A map that applies cleanly, logging into the capture file.
  static ConfigMap valid_config() {
    // The keys are upper case, as the parsers deliver them. LOGPATH and LOGLEVEL belong here
    // because applying a map also configures the logger; with another path or a higher level, the
    // lines the tests look for would not reach the capture.
    return {{"DSN", "d"},
            {"SERVERNAME", "srv"},
            {"TRACELIBCURL", "on"},
            {"USESSL", "yes"},
            {"SSLVERIFYSERVER", "yes"},
            {"CLIENTID", "cid"},
            {"CONSUMER", "con"},
            {"BYPASSAPIGATEWAY", "no"},
            {"SSLVERSION", "TLS1.2"},
            {"QUERYBATCHSIZE", "77"},
            {"SERVERPORT", "8443"},
            {"PROTOCOLVERSION", "3"},
            {"USEUTF8", "yes"},
            {"DIAGMSGMAXLENGTH", "500"},
            {"LOGPATH", LogCapture::path()},
            {"LOGLEVEL", "TRACE"}};
  }
  std::string only_record() const {
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // string. This check is therefore not fatal, and the next line keeps an empty record list from
    // being indexed.
    EXPECT_EQ(conn->count_errors(), 1);
    if (conn->count_errors() < 1) return "";
    EXPECT_STREQ(conn->get_error_sqlstate(0), "08001");
    return conn->get_error_detail(0);
  }

  // Raw handles as an application holds them; the driver looks them up to find the object. conn is
  // a shared reference to the same connection as hdbc.
  SQLHANDLE henv = nullptr;
  SQLHANDLE hdbc = nullptr;
  SPConnection conn;
};

// Put in front of the text of a diagnostic record but not of the matching log line, so the tests
// add it only when they compare records.
const std::string kPrefix = "[Zorvel][KYVO-ODBC] ";

}  // namespace

TEST_F(ConnectionTest, ValidMapSetsEveryField) {
  LogCapture log;
  // The streamed only_record() runs only if the assertion fails, so its own check for exactly one
  // record does not disturb a successful run.
  ASSERT_EQ(conn->apply_connection_config(valid_config()), SQL_SUCCESS) << only_record();
  EXPECT_EQ(conn->get_dsn(), "d");
  EXPECT_TRUE(conn->get_trace_libcurl());
  EXPECT_TRUE(conn->get_use_ssl());
  EXPECT_TRUE(conn->get_ssl_verify_server());
  EXPECT_EQ(conn->get_server_name(), "srv");
  EXPECT_EQ(conn->get_client_id(), "cid");
  EXPECT_EQ(conn->get_consumer(), "con");
  EXPECT_FALSE(conn->get_bypass_api_gateway());
  // The field holds the lower-case form of "TLS1.2", while the log line checked below shows the
  // value as it was given.
  EXPECT_EQ(conn->get_ssl_version(), "tls1.2");
  EXPECT_EQ(conn->get_dsn_batch_size(), 77);
  EXPECT_EQ(conn->get_server_port(), 8443);
  EXPECT_EQ(conn->get_protocol_version(), "3");
  EXPECT_TRUE(conn->get_use_utf8());
  EXPECT_EQ(conn->get_diagmsg_max_length(), 500);
  EXPECT_EQ(conn->get_server_base_url(), "https://srv:8443");
  // Built from other settings: USESSL picks https, SERVERPORT adds ":8443", and PROTOCOLVERSION 3
  // becomes the "v3" segment.
  EXPECT_EQ(conn->get_service_base_url(), "https://srv:8443/api/connect/v3/");
  EXPECT_EQ(conn->get_oauth_url(),
            "https://srv:8443/api/oauth2/token?client_id=cid&consumer=con&api=connect");
  EXPECT_EQ(conn->count_errors(), 0);
  for (const char *line :
       {"Trace libCURL = ON", "UseSSL = true", "SSLVerifyServer = true", "ServerName = \"srv\"",
        "ClientId = \"cid\"", "Zorvel EnvHost = \"\"", "ByPassAPIGateway = false",
        "SSLVersion = \"TLS1.2\"", "QueryBatchSize = 77", "ServerPort = 8443",
        "ProtocolVersion = \"3\"", "Kyvo base URL is:  https://srv:8443/api/connect/v3/",
        "Using UTF-8 for single-byte character-set strings.",
        "Diagnostic message lengths are limited to 500 characters"}) {
    EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
  }
}

TEST_F(ConnectionTest, DefaultsApplyWhereTheMapIsSilent) {
  LogCapture log;
  // PROXYPORT is no number on purpose. Reading it would log an error, so the missing error line at
  // the end proves that the proxy keys are skipped while there is no proxy host.
  ASSERT_EQ(conn->apply_connection_config({{"SERVERNAME", "h"},
                                           {"PROXYPORT", "abc"},
                                           {"LOGPATH", LogCapture::path()},
                                           {"LOGLEVEL", "INFO"}}),
            SQL_SUCCESS);
  EXPECT_TRUE(conn->get_use_ssl());
  EXPECT_TRUE(conn->get_ssl_verify_server());
  EXPECT_FALSE(conn->get_trace_libcurl());
  EXPECT_EQ(conn->get_ssl_version(), "tls1.0");
  EXPECT_EQ(conn->get_protocol_version(), "1");
  EXPECT_TRUE(conn->get_use_utf8());
  // -1 stands for no limit. It is also what remains when a configured length is refused.
  EXPECT_EQ(conn->get_diagmsg_max_length(), -1);
  EXPECT_EQ(conn->get_proxy_host(), "");
  EXPECT_TRUE(log.has("ServerPort = DEFAULT"));
  EXPECT_TRUE(log.has("Diagnostic message lengths are unlimited"));
  // Without a proxy host the proxy keys are not read at all.
  EXPECT_FALSE(log.has("integer property ProxyPort")) << log.text();
}

// The settings are applied in a fixed order that stops at the first bad value, without undoing
// what came before. Each check looks at fields on both sides of its stopping point: ServerName
// comes early, then the SSL version, the numbers, the proxy, the URLs and last the message length.
TEST_F(ConnectionTest, EachFailingStepLeavesEarlierStepsAppliedAndLaterOnesUntouched) {
  struct Case {
    const char *name;
    ConfigMap overrides;  // an empty value removes the key
    std::string message;
    std::function<void(const Connection &)> check;
  };
  // Where a choice is refused, the message shows it trimmed and in lower case: " Tls1.4 " is
  // reported as "tls1.4". The SSL version is checked even with USESSL off, so a bad one fails the
  // connect either way.
  const std::vector<Case> cases = {
      {"missing ServerName",
       {{"SERVERNAME", ""}},
       "Couldn't read required connection attribute ServerName",
       [](const Connection &c) {
         EXPECT_EQ(c.get_dsn(), "d");
         EXPECT_TRUE(c.get_trace_libcurl());
         EXPECT_TRUE(c.get_use_ssl());
         EXPECT_TRUE(c.get_ssl_verify_server());
         EXPECT_EQ(c.get_server_name(), "");
         EXPECT_EQ(c.get_client_id(), "");
         EXPECT_EQ(c.get_ssl_version(), "");
       }},
      {"unknown SSL version, even without SSL",
       {{"SSLVERSION", " Tls1.4 "}, {"USESSL", "off"}},
       "SSLVersion must be one of tls1.3, tls1.2, tls1.1, tls1.0, ssl3 or ssl2 (got \"tls1.4\")",
       [](const Connection &c) {
         EXPECT_EQ(c.get_server_name(), "srv");
         EXPECT_EQ(c.get_client_id(), "cid");
         // The refused value is not stored. The batch size below is a later step, so it is still 0
         // and not the 77 of the map.
         EXPECT_EQ(c.get_ssl_version(), "");
         EXPECT_EQ(c.get_dsn_batch_size(), 0);
       }},
      {"proxy port out of range",
       {{"PROXYHOST", "proxy"}, {"PROXYPORT", "70000"}},
       "ProxyPort must be between 0 and 65535 (got 70000)",
       [](const Connection &c) {
         EXPECT_EQ(c.get_ssl_version(), "tls1.2");
         EXPECT_EQ(c.get_dsn_batch_size(), 77);
         EXPECT_EQ(c.get_server_port(), 8443);
         EXPECT_EQ(c.get_protocol_version(), "3");
         // The host itself is valid, yet it is not kept: a bad port leaves the proxy host unset.
         // The URLs come after the proxy step and are still empty as well.
         EXPECT_EQ(c.get_proxy_host(), "");
         EXPECT_EQ(c.get_server_base_url(), "");
       }},
      {"negative proxy port",
       {{"PROXYHOST", "proxy"}, {"PROXYPORT", "-5"}},
       "ProxyPort must be between 0 and 65535 (got -5)",
       [](const Connection &c) { EXPECT_EQ(c.get_proxy_port(), 0); }},
      {"unknown proxy type",
       {{"PROXYHOST", "proxy"}, {"PROXYTYPE", "ftp"}},
       "ProxyType must be one of http, socks4 or socks5 (got \"ftp\")",
       [](const Connection &c) {
         EXPECT_EQ(c.get_proxy_type(), "");
         EXPECT_EQ(c.get_service_base_url(), "");
       }},
      {"zero message length",
       {{"DIAGMSGMAXLENGTH", "0"}},
       "DiagMsgMaxLength must be -1 (no limit) or greater than 0 (got 0)",
       [](const Connection &c) {
         // The message length is checked after the URLs are built, so a connection that failed
         // here already has usable URLs. Its state therefore does not tell whether the connect
         // succeeded; the return code does.
         EXPECT_EQ(c.get_service_base_url(), "https://srv:8443/api/connect/v3/");
         EXPECT_TRUE(c.get_use_utf8());
         EXPECT_EQ(c.get_diagmsg_max_length(), -1);
       }},
      {"message length below -1",
       {{"DIAGMSGMAXLENGTH", "-2"}},
       "DiagMsgMaxLength must be -1 (no limit) or greater than 0 (got -2)",
       [](const Connection &c) { EXPECT_EQ(c.get_diagmsg_max_length(), -1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a map that applies cleanly makes the overrides the sole cause of the failure.
    ConfigMap config = valid_config();
    for (const auto &kv : c.overrides) {
      if (kv.second.empty()) {
        config.erase(kv.first);
      } else {
        config[kv.first] = kv.second;
      }
    }
    LogCapture log;
    // A new object for each case, so fields and records left by one failure cannot satisfy the
    // checks of the next.
    Connection fresh(DriverState::singleton().handle_to_env(henv));
    EXPECT_EQ(fresh.apply_connection_config(config), SQL_ERROR);
    ASSERT_EQ(fresh.count_errors(), 1);
    EXPECT_STREQ(fresh.get_error_sqlstate(0), "08001");
    EXPECT_EQ(fresh.get_error_detail(0), kPrefix + c.message);
    EXPECT_TRUE(log.has("[ERROR] " + c.message)) << log.text();
    c.check(fresh);
  }
}

TEST_F(ConnectionTest, AcceptedChoicesAreNormalised) {
  ConfigMap config = valid_config();
  // Host and type are stored without the blanks around them, and the type in lower case too, so
  // code that compares it needs to know one spelling only.
  config["PROXYHOST"] = " proxy.local ";
  config["PROXYTYPE"] = " HTTP ";
  config["PROXYPORT"] = "3128";
  config["SSLVERSION"] = "";  // empty is the default, as for every key
  LogCapture log;
  ASSERT_EQ(conn->apply_connection_config(config), SQL_SUCCESS) << only_record();
  EXPECT_EQ(conn->get_proxy_host(), "proxy.local");
  EXPECT_EQ(conn->get_proxy_type(), "http");
  EXPECT_EQ(conn->get_proxy_port(), 3128);
  EXPECT_EQ(conn->get_ssl_version(), "tls1.0");
  EXPECT_TRUE(log.has("Using http proxy proxy.local, port 3128")) << log.text();
}

TEST_F(ConnectionTest, UrlLayouts) {
  struct Case {
    ConfigMap settings;
    const char *server_base;
    const char *service_base;
    const char *oauth;  // nullptr: none built
  };
  // Port 0 means that no port is written, whereas 443 is written even though https implies it.
  // Bypassing the gateway drops "/api" from the path and leaves no OAuth URL. The environment host
  // is added to the query only if it is set. Letters, digits and "-", ".", "_", "~" pass
  // unchanged, while others are percent-encoded: "&" becomes %26 and "/" becomes %2F.
  const std::vector<Case> cases = {
      {{{"SERVERPORT", "443"}},
       "https://H:443",
       "https://H:443/api/connect/v1/",
       "https://H:443/api/oauth2/token?client_id=&consumer=&api=connect"},
      {{{"SERVERPORT", "0"}},
       "https://H",
       "https://H/api/connect/v1/",
       "https://H/api/oauth2/token?client_id=&consumer=&api=connect"},
      {{{"USESSL", "false"},
        {"CLIENTID", "my-client_1.0~"},
        {"CONSUMER", "Tableau"},
        {"ZORVELENVHOST", "env.example.com"}},
       "http://H",
       "http://H/api/connect/v1/",
       "http://H/api/oauth2/token?client_id=my-client_1.0~&consumer=Tableau&api=connect"
       "&zorvel_envhost=env.example.com"},
      {{{"BYPASSAPIGATEWAY", "true"}, {"PROTOCOLVERSION", "2"}},
       "https://H",
       "https://H/connect/v2/",
       nullptr},
      // Query values cannot add or change parameters, nor the version a path segment.
      {{{"CLIENTID", "a&api=evil"},
        {"CONSUMER", "x y#z"},
        {"ZORVELENVHOST", "h?q=1"},
        {"PROTOCOLVERSION", "1/../admin"}},
       "https://H",
       "https://H/api/connect/v1%2F..%2Fadmin/",
       "https://H/api/oauth2/token?client_id=a%26api%3Devil&consumer=x%20y%23z&api=connect"
       "&zorvel_envhost=h%3Fq%3D1"},
  };
  for (const Case &c : cases) {
    ConfigMap config = {{"SERVERNAME", "H"}, {"LOGPATH", LogCapture::path()}};
    // The settings of the case are laid over a minimal map, so whatever a case does not name takes
    // its default, such as version 1 and https.
    for (const auto &kv : c.settings) config[kv.first] = kv.second;
    SCOPED_TRACE(dump_config(config));
    Connection fresh(DriverState::singleton().handle_to_env(henv));
    ASSERT_EQ(fresh.apply_connection_config(config), SQL_SUCCESS);
    EXPECT_EQ(fresh.get_server_base_url(), c.server_base);
    EXPECT_EQ(fresh.get_service_base_url(), c.service_base);
    // A null pointer in the table stands for an empty URL; it has to be replaced here because a
    // std::string cannot be compared with a null pointer.
    EXPECT_EQ(fresh.get_oauth_url(), c.oauth ? c.oauth : "");
  }
  // The token is a path segment and the client id a query value. Both are encoded, so the "/" in
  // the token does not start another segment and the "&" does not start another parameter.
  EXPECT_EQ(build_oauth_token_delete_url("https://H", "tok/en", "c&d"),
            "https://H/api/oauth2/token/tok%2Fen?client_id=c%26d&api=connect");
}

TEST_F(ConnectionTest, KyvoBaseUrlFollowsAReplacedServerName) {
  ConfigMap config = valid_config();
  ASSERT_EQ(conn->apply_connection_config(config), SQL_SUCCESS);
  // Kept from before the change: the OAuth URL still names the old server afterwards, while the
  // two base URLs follow the new name.
  const std::string oauth = conn->get_oauth_url();
  conn->set_server_name("hostB");
  LogCapture log;
  EXPECT_EQ(conn->get_kyvo_base_url(), "https://hostB:8443/api/connect/v3/");
  EXPECT_EQ(conn->get_server_base_url(), "https://hostB:8443");
  EXPECT_EQ(conn->get_oauth_url(), oauth);
  EXPECT_TRUE(log.has("Getting Kyvo base URL:  https://hostB:8443/api/connect/v3/"));
}

TEST_F(ConnectionTest, ReadingTheConfigNeedsADsnAndLetsExplicitValuesWin) {
  ztest::odbc_config().add_dsn("merge1", {{"ServerName", "profile-host"}, {"UID", "profile-user"}});
  ConfigMap config = {{"DSN", "merge1"}, {"UID", "explicit"}, {"PWD", ""}};
  // The map is both input and output: the profile of its DSN is merged beneath the values already
  // there. ServerName comes from the profile, UID stays as given, and PWD remains empty since the
  // profile has none.
  ASSERT_EQ(conn->read_connection_config(config), SQL_SUCCESS);
  EXPECT_EQ(config.at("SERVERNAME"), "profile-host");
  EXPECT_EQ(config.at("UID"), "explicit");
  EXPECT_EQ(config.at("PWD"), "");

  // An empty DSN counts as a missing one, and naming a server does not make up for it.
  ConfigMap without_dsn = {{"SERVERNAME", "h"}, {"DSN", ""}};
  EXPECT_EQ(conn->read_connection_config(without_dsn), SQL_ERROR);
  EXPECT_EQ(only_record(), kPrefix + "Couldn't read required connection attribute DSN");
}

TEST_F(ConnectionTest, DsnCreatedThroughTheInstallerIsReadBackExactlyAsWritten) {
  // The installer loads the driver library named as Setup in odbcinst.ini.
  if (access(ZODBC_DRIVER_PATH, R_OK) != 0) GTEST_SKIP() << ZODBC_DRIVER_PATH << " not built";
  ConfigMap written = {{"DSN", "roundtrip"},       {"SERVERNAME", "kyvo.example.com"},
                       {"SERVERPORT", "9443"},     {"ZORVELENVHOST", "env1"},
                       {"PROTOCOLVERSION", "2"},   {"USESSL", "yes"},
                       {"SSLVERSION", "tls1.3"},   {"SSLVERIFYSERVER", "no"},
                       {"PROXYTYPE", "socks4"},    {"PROXYHOST", "px"},
                       {"PROXYPORT", "1081"},      {"UID", "user one"},
                       {"PWD", "p;a=ss"},          {"USEUTF8", "no"},
                       {"LOGGING", "yes"},         {"LOGPATH", LogCapture::path()},
                       {"LOGLEVEL", "TRACE"},      {"BUFFERLOGWRITES", "no"},
                       {"TRACELIBCURL", "yes"},    {"DIAGMSGMAXLENGTH", "256"},
                       {"QUERYBATCHSIZE", "1000"}, {"CLIENTID", "cid"},
                       {"CONSUMER", "cons"},       {"BYPASSAPIGATEWAY", "no"}};
  std::string list;
  size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  // Walking the key table gives the entries the spelling the driver uses, while the map is keyed
  // in upper case. A key in the map that the table lacks would be left out of the list without
  // notice and then show up in the comparison further down.
  for (size_t i = 0; i < count; ++i) {
    std::string upper = keys[i].name;
    to_upper(upper);
    auto it = written.find(upper);
    if (it == written.end()) continue;
    list += std::string(keys[i].name) + "=" + it->second;
    list += '\0';
  }
  // The closing empty entry, without which the installer would read on past the end of the list.
  list += '\0';
  // The conversion has to carry the zeros inside the list. If it stopped at the first one, only
  // the first entry would be passed on.
  const utf16string list_w = utf8_to_utf16(list);
  const utf16string driver_w = utf8_to_utf16(ztest::kDriverName);
  // A null window handle asks for no dialog, so the data source is created from the list alone.
  ASSERT_TRUE(SQLConfigDataSourceW(nullptr, ODBC_ADD_DSN, driver_w.c_str(), list_w.c_str()))
      << "installer could not reach ConfigDSNW of " << ZODBC_DRIVER_PATH;

  // Only the DSN is given, so whatever else the map holds afterwards was read from the file.
  ConfigMap config = {{"DSN", "roundtrip"}};
  ASSERT_EQ(conn->read_connection_config(config), SQL_SUCCESS);
  // Everything but the password, which the installer call never writes.
  written.erase("PWD");
  EXPECT_EQ(config, written) << dump_config(config);
  LogCapture log;
  ASSERT_EQ(conn->apply_connection_config(config), SQL_SUCCESS) << only_record();
  EXPECT_EQ(conn->get_server_name(), "kyvo.example.com");
  EXPECT_EQ(conn->get_server_port(), 9443);
  EXPECT_EQ(conn->get_ssl_version(), "tls1.3");
  EXPECT_FALSE(conn->get_ssl_verify_server());
  EXPECT_EQ(conn->get_proxy_type(), "socks4");
  EXPECT_EQ(conn->get_proxy_port(), 1081);
  EXPECT_FALSE(conn->get_use_utf8());
  EXPECT_EQ(conn->get_diagmsg_max_length(), 256);
  EXPECT_EQ(conn->get_dsn_batch_size(), 1000);
  EXPECT_EQ(conn->get_service_base_url(), "https://kyvo.example.com:9443/api/connect/v2/");
  EXPECT_EQ(log.text().find("p;a=ss"), std::string::npos) << log.text();
}

TEST(LogConfig, LevelNamesAreTrimmedAndCaseInsensitive) {
  struct Case {
    const char *text;
    LogLevel level;
    // Tells an empty value from an unknown one. Both give LL_WARN, but only the unknown one is
    // reported, and the message shows it in upper case.
    bool warns;
  };
  const std::vector<Case> cases = {
      {" warn ", LL_WARN, false}, {"INFO", LL_INFO, false}, {"Error", LL_ERROR, false},
      {"trace", LL_TRACE, false}, {"", LL_WARN, false},     {"verbose", LL_WARN, true},
  };
  for (const Case &c : cases) {
    LogCapture log;
    EXPECT_EQ(parse_log_level(c.text), c.level) << c.text;
    if (c.warns) {
      EXPECT_TRUE(log.has("[WARN ] Invalid value \"VERBOSE\" for LogLevel")) << log.text();
    }
  }
}

TEST(LogConfig, KeysDriveTheLogger) {
  LogCapture log;
  // One logger serves the whole process, so each call below changes the state the previous one
  // left behind, and their order is part of the test.
  Logger &logger = Logger::singleton();
  configure_logging(
      {{"LOGLEVEL", " warn "}, {"LOGPATH", LogCapture::path()}, {"PWD", "Log-Secret-1"}});
  EXPECT_EQ(logger.get_log_level(), LL_WARN);
  configure_logging({{"LOGGING", "false"}});
  EXPECT_EQ(logger.get_log_level(), LL_NONE);
  // The line is dropped and not held back: it is still missing from the text read after logging
  // has been switched on again.
  LOG_ERROR("not written while logging is off");
  configure_logging({{"LOGLEVEL", "verbose"}, {"LOGPATH", LogCapture::path()}});
  EXPECT_EQ(logger.get_log_level(), LL_WARN);
  const std::string text = log.text();
  // The configuration is logged by its key names, so PWD appears here while its value must not.
  EXPECT_NE(text.find("Logging config:  LOGLEVEL, LOGPATH, PWD\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Log-Secret-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("not written while logging is off"), std::string::npos) << text;
}

TEST(LogConfig, DisabledFirstConfigurationStillOpensTheStoredPath) {
  Logger &logger = Logger::singleton();
  // The test depends on being the first to open the log. Once an earlier test has opened it, the
  // first configuration can no longer be observed, so the test is skipped.
  if (logger.is_file_open()) GTEST_SKIP() << "the log of this process is already open";
  const std::string dir = LogCapture::dir();
  const std::string stored = dir + "/stored.log";
  const std::string ignored = dir + "/ignored.log";
  logger.set_logfile_path(stored);
  LOG_ERROR("cached before configuration");
  // With logging off, the LOGPATH of the map is not used: the path set before is opened and the
  // other file is not created. The message logged earlier is not written out, hence the size of 0.
  configure_logging({{"LOGGING", "no"}, {"LOGPATH", ignored}});
  struct stat st;
  EXPECT_EQ(stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(stat(ignored.c_str(), &st), 0);
  configure_logging({{"LOGGING", "yes"}, {"LOGPATH", ignored}});
  LOG_ERROR("after logging is switched on");
  // Called again because st is a copy made at the time of the call; the old one would still say 0.
  // The new line lands in the stored file although the second map names the other path, as the log
  // is already open.
  EXPECT_EQ(stat(stored.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
}

TEST_F(ConnectionTest, DiagnosticMessagesAreCappedForConnectionHandlesOnly) {
  ConfigMap config = valid_config();
  config["DIAGMSGMAXLENGTH"] = "50";
  ASSERT_EQ(conn->apply_connection_config(config), SQL_SUCCESS);
  // Sized so that the whole record, prefix included, has exactly 300 characters, the length read
  // back from the environment at the end.
  const std::string long_text(300 - kPrefix.size(), 'm');  // the record adds the prefix
  SPEnvironment env = DriverState::singleton().handle_to_env(henv);
  // The same record goes to both handles, so a different result can come only from the kind of
  // handle. The casts give the list one element type, which the loop cannot deduce from two
  // different pointers.
  for (ODBCErrorContext *ctx :
       {static_cast<ODBCErrorContext *>(conn.get()), static_cast<ODBCErrorContext *>(env.get())}) {
    ctx->clear_errors();
    ctx->add_error_text(ERR_GENERAL_ERROR, long_text);
  }
  SQLWCHAR text[1024];
  SQLSMALLINT length = 0;
  {
    LogCapture log;
    ASSERT_EQ(get_diag_rec(SQL_HANDLE_DBC, hdbc, 1, nullptr, nullptr, text, 512, &length),
              SQL_SUCCESS);
    // The cap of 50 counts the terminating zero, which leaves 49 characters. Cutting at the cap is
    // still SQL_SUCCESS; only a buffer that is too small for the capped text gives
    // SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(basic_strlen(text), 49u);
    EXPECT_EQ(length, 49);  // the length of the message the cap lets through
    EXPECT_TRUE(log.has("Reducing buffer-length to 50 to enforce")) << log.text();
  }
  {
    LogCapture log;
    // This call measures in bytes where get_diag_rec measures in characters. With two bytes to a
    // character the cap of 50 becomes 100 bytes, and the 49 characters are reported as 98.
    ASSERT_EQ(get_diag_field(SQL_HANDLE_DBC, hdbc, 1, SQL_DIAG_MESSAGE_TEXT, text, 1024, &length),
              SQL_SUCCESS);
    EXPECT_EQ(basic_strlen(text), 49u);
    EXPECT_EQ(length, 98);
    EXPECT_TRUE(log.has("Reducing buffer-length to 100 to enforce")) << log.text();
  }
  // A buffer already below the cap is left alone (and the message cut to it).
  ASSERT_EQ(get_diag_rec(SQL_HANDLE_DBC, hdbc, 1, nullptr, nullptr, text, 20, &length),
            SQL_SUCCESS_WITH_INFO);
  // A buffer of 20 characters holds 19 and the terminating zero.
  EXPECT_EQ(basic_strlen(text), 19u);
  // The environment has no connection behind it: no cap.
  ASSERT_EQ(get_diag_rec(SQL_HANDLE_ENV, henv, 1, nullptr, nullptr, text, 512, &length),
            SQL_SUCCESS);
  EXPECT_EQ(basic_strlen(text), 300u);
  env->clear_errors();
  conn->clear_errors();
}

TEST_F(ConnectionTest, DiagnosticFieldsOfRecords) {
  // Records are numbered from 1 in the order they are added, which is what ties these four calls
  // to the rows of the table.
  conn->add_error(ERR_NO_DSN_DIALOG_PROHIBITED);
  conn->add_error(ERR_COMM_LINK_FAILURE);
  conn->add_error(ERR_GENERAL_ERROR);
  conn->add_error(ERR_INVALID_CURSOR_STATE);
  struct Case {
    SQLSMALLINT rec;
    const char *sqlstate;
    SQLINTEGER native;
    const char *origin;
  };
  // The origin depends on the class of the SQLSTATE: the IM class is defined by ODBC, while 08, HY
  // and 24 are reported as ISO 9075.
  const std::vector<Case> cases = {{1, "IM007", 62, "ODBC 3.0"},
                                   {2, "08S01", 23, "ISO 9075"},
                                   {3, "HY000", 44, "ISO 9075"},
                                   {4, "24000", 35, "ISO 9075"}};
  for (const Case &c : cases) {
    SQLWCHAR buf[64] = {0};
    SQLSMALLINT len = 0;
    SQLINTEGER native = 0;
    ASSERT_EQ(
        get_diag_field(SQL_HANDLE_DBC, hdbc, c.rec, SQL_DIAG_SQLSTATE, buf, sizeof(buf), &len),
        SQL_SUCCESS);
    EXPECT_EQ(utf16_to_utf8(utf16string(buf)), c.sqlstate);
    // In bytes: five characters of two bytes each, without the terminating zero.
    EXPECT_EQ(len, 10);
    // The native code is an integer of fixed size, so the buffer length is given as 0 and no
    // length is asked for.
    ASSERT_EQ(get_diag_field(SQL_HANDLE_DBC, hdbc, c.rec, SQL_DIAG_NATIVE, &native, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(native, c.native);
    ASSERT_EQ(
        get_diag_field(SQL_HANDLE_DBC, hdbc, c.rec, SQL_DIAG_CLASS_ORIGIN, buf, sizeof(buf), &len),
        SQL_SUCCESS);
    EXPECT_EQ(utf16_to_utf8(utf16string(buf)), c.origin);
  }
  conn->clear_errors();
}

TEST_F(ConnectionTest, HandlesAreRegisteredWithTheirEnvironmentUntilFreed) {
  SPEnvironment env = DriverState::singleton().handle_to_env(henv);
  EXPECT_TRUE(env->has_connections());
  EXPECT_EQ(conn->get_environment(), env);
  EXPECT_EQ(conn->get_state(), CS_DISCONNECTED);
  EXPECT_EQ(conn->get_txn_isolation(), static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED));
  EXPECT_EQ(conn->get_quiet_mode(), nullptr);
  // The environment cannot go while it has a connection.
  EXPECT_EQ(odbc_free_env(henv), SQL_ERROR);
  EXPECT_TRUE(DriverState::singleton().handle_to_env(henv));

  SQLHANDLE second = nullptr;
  // Added so that the check after the allocation has a record to miss; without it a count of 0
  // would prove nothing.
  env->add_error(ERR_GENERAL_ERROR);
  ASSERT_EQ(odbc_alloc_conn(env, &second), SQL_SUCCESS);
  EXPECT_EQ(env->count_errors(), 0);  // allocation clears the parent's records
  EXPECT_NE(second, hdbc);
  EXPECT_EQ(env->get_connections().size(), 2u);
  EXPECT_EQ(odbc_free_conn(second), SQL_SUCCESS);
  // Freeing removes the handle from the lookup, so a stale handle yields an empty pointer, and a
  // second free is answered with SQL_INVALID_HANDLE.
  EXPECT_FALSE(DriverState::singleton().handle_to_conn(second));
  EXPECT_EQ(odbc_free_conn(second), SQL_INVALID_HANDLE);
  // The failed second free took nothing else away: the connection of the fixture is still
  // registered, and TearDown frees it.
  EXPECT_EQ(env->get_connections().size(), 1u);
  EXPECT_EQ(odbc_free_conn(nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(odbc_free_conn(henv), SQL_INVALID_HANDLE);  // an environment is no connection
}
