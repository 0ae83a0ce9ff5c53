// DSN profiles in a real odbc.ini of a temporary directory, read and written through the
// installer library.

#include <gtest/gtest.h>

#include <string>

#include "config/config_map.h"
#include "config/dsn_profile.h"
#include "support/log_capture.h"
#include "support/odbc_config.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { ztest::odbc_config(); }
  std::string ini() const {
    return ztest::odbc_config().read_file(ztest::odbc_config().odbc_ini_path());
  }
  // The value of key in section dsn as the file holds it; "(absent)" when there is no such line.
  std::string ini_entry(const std::string &dsn, const std::string &key) const {
    const std::string text = ini();
    const size_t section = text.find("[" + dsn + "]\n");
    if (section == std::string::npos) return "(no section)";
    size_t end = text.find("\n[", section);
    if (end == std::string::npos) end = text.size();
    const std::string body = text.substr(section, end - section);
    for (const std::string &spelling : {key + "=", key + " = ", key + " ="}) {
      const size_t at = body.find("\n" + spelling);
      if (at != std::string::npos) {
        const size_t begin = at + 1 + spelling.size();
        return body.substr(begin, body.find('\n', begin) - begin);
      }
    }
    return "(absent)";
  }
};

}  // namespace

TEST_F(ProfileTest, ReadsKnownKeysOnlyAndLeavesEmptyEntriesAbsent) {
  ztest::odbc_config().add_dsn("read1", {{"ServerName", "h.example"},
                                         {"UID", "bob"},
                                         {"LogLevel", ""},
                                         {"Unknown", "zzz"},
                                         {"DSN", "other"},
                                         {"queryBatchSize", "500"}});
  LogCapture log;
  const ConfigMap config = get_dsn_profile_config("read1");
  const ConfigMap expected = {
      {"SERVERNAME", "h.example"}, {"UID", "bob"}, {"QUERYBATCHSIZE", "500"}};
  EXPECT_EQ(config, expected) << dump_config(config);
  EXPECT_TRUE(
      log.has("Profile config for DSN read1:  QUERYBATCHSIZE, SERVERNAME, UID\n"))
      << log.text();
  EXPECT_TRUE(get_dsn_profile_config("no-such-dsn").empty());
}

TEST_F(ProfileTest, LongValueIsReadBackAsItsFirst199Characters) {
  const std::string value(250, 'v');
  ztest::odbc_config().add_dsn("long1", {{"ServerName", value}});
  std::string out;
  EXPECT_GT(get_profile_config_attr(utf8_to_utf16("long1"), "ServerName", "", out), 0);
  EXPECT_EQ(out, value.substr(0, 199));
  EXPECT_EQ(get_dsn_profile_config("long1")["SERVERNAME"], value.substr(0, 199));
}

TEST_F(ProfileTest, LegacyTlsKeyIsMigratedOnReadAndWrittenBack) {
  ztest::odbc_config().add_dsn("legacy1", {{"ServerName", "h"}, {"EnableTLS1.1", "yes"}});
  LogCapture log;
  const ConfigMap config = get_dsn_profile_config("legacy1");
  const ConfigMap expected = {{"SERVERNAME", "h"}, {"SSLVERSION", "tls1.1"}};
  EXPECT_EQ(config, expected) << dump_config(config);
  EXPECT_TRUE(log.has("DSN legacy1 config was migrated to:  SERVERNAME, SSLVERSION\n"));
  EXPECT_TRUE(log.has("Saved the migrated details for DSN legacy1")) << log.text();
  EXPECT_EQ(ini_entry("legacy1", "SSLVersion"), "tls1.1") << ini();
  EXPECT_EQ(ini_entry("legacy1", "EnableTLS1.1"), "(absent)") << ini();
  EXPECT_EQ(ini_entry("legacy1", "ServerName"), "h") << ini();
  // Only the keys the migration changed are written: no empty entries for the others.
  size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = keys[i].name;
    if (name == "ServerName" || name == "SSLVersion") continue;
    EXPECT_EQ(ini_entry("legacy1", name), "(absent)") << name << "\n" << ini();
  }
  // The rewritten profile needs no second migration.
  LogCapture again;
  EXPECT_EQ(get_dsn_profile_config("legacy1"), expected);
  EXPECT_FALSE(again.has("was migrated")) << again.text();
}

TEST_F(ProfileTest, LegacyKeyMeetingAnSslVersionIsLeftAlone) {
  ztest::odbc_config().add_dsn(
      "legacy2", {{"ServerName", "h"}, {"EnableTLS1.1", "yes"}, {"SSLVersion", "tls1.2"}});
  const ConfigMap config = get_dsn_profile_config("legacy2");
  EXPECT_EQ(config.at("SSLVERSION"), "tls1.2");
  EXPECT_EQ(config.at("ENABLETLS1.1"), "yes");
  EXPECT_EQ(ini_entry("legacy2", "SSLVersion"), "tls1.2");
}

TEST_F(ProfileTest, StoreWritesEveryKnownKeyButDsnAndRoundTrips) {
  const ConfigMap config = {{"DSN", "ignored"},   {"SERVERNAME", "srv"},  {"PWD", "p;w=d"},
                            {"LOGLEVEL", "warn"}, {"FOO", "not written"}, {"ENABLETLS1.1", "true"}};
  ASSERT_TRUE(store_dsn_profile_config("store1", config));
  size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (size_t i = 0; i < count; ++i) {
    if (keys[i].id == CK_DSN) {
      EXPECT_EQ(ini_entry("store1", keys[i].name), "(absent)");
    } else {
      EXPECT_NE(ini_entry("store1", keys[i].name), "(absent)") << keys[i].name << "\n" << ini();
    }
  }
  EXPECT_EQ(ini_entry("store1", "FOO"), "(absent)");
  EXPECT_EQ(ini_entry("store1", "EnableTLS1.1"), "");  // migrated before the write
  const ConfigMap expected = {
      {"SERVERNAME", "srv"}, {"PWD", "p;w=d"}, {"LOGLEVEL", "warn"}, {"SSLVERSION", "tls1.1"}};
  EXPECT_EQ(get_dsn_profile_config("store1"), expected);
}

TEST_F(ProfileTest, ValuesThatWouldBreakTheLineAreNeverWritten) {
  ASSERT_TRUE(store_dsn_profile_config("inject1", {{"SERVERNAME", "h"}}));
  const std::string before = ini();
  for (const char *value : {"x\nDriver=/tmp/evil.so", "x\r[other]", "a\x01"}) {
    EXPECT_FALSE(set_profile_config_attr("inject1", "UID", value));
    EXPECT_FALSE(store_dsn_profile_config("inject1", {{"SERVERNAME", "h"}, {"UID", value}}));
  }
  EXPECT_FALSE(set_profile_config_attr("inject1\n[x", "UID", "u"));
  EXPECT_EQ(ini().find("evil"), std::string::npos) << ini();
  EXPECT_EQ(ini_entry("inject1", "UID"), "");
  EXPECT_EQ(ini_entry("inject1", "ServerName"), "h");
  EXPECT_TRUE(set_profile_config_attr("inject1", "UID", "tab\tis fine"));
  (void)before;
}
