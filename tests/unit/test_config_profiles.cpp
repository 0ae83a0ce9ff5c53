// DSN profiles in a real odbc.ini of a temporary directory, read and written through the
// installer library.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/config_map.h"
#include "config/dsn_profile.h"
#include "support/log_capture.h"
#include "support/odbc_config.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

// The tests share one odbc.ini, so each uses section names of its own. The helpers read the file
// as plain text, which shows what was really written, independent of how the installer library
// would read it back.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { ztest::odbc_config(); }
  std::string ini() const {
    return ztest::odbc_config().read_file(ztest::odbc_config().odbc_ini_path());
  }
  // The value of key in section dsn as the file holds it; "(absent)" when there is no such line.
  std::string ini_entry(const std::string &dsn, const std::string &key) const {
    const std::string text = ini();
    // The brackets and the line end make the match exact: "store1" does not find a section
    // "[store10]".
    const size_t section = text.find("[" + dsn + "]\n");
    if (section == std::string::npos) return "(no section)";
    // The section ends before the next line that starts with "[", or at the end of the file.
    // Without this limit a key missing here could be found in a later section.
    size_t end = text.find("\n[", section);
    if (end == std::string::npos) end = text.size();
    const std::string body = text.substr(section, end - section);
    // The order matters: "key = " is tried before "key =", so the blank after the sign does not
    // become part of the value. The last spelling matches a line with nothing after the sign.
    for (const std::string &spelling : {key + "=", key + " = ", key + " ="}) {
      // The leading line end ties the match to the start of a line, so a key is not found inside a
      // longer one. The header line provides it for the first entry.
      const size_t at = body.find("\n" + spelling);
      if (at != std::string::npos) {
        const size_t begin = at + 1 + spelling.size();
        // If the last line has no line end, find returns npos and the count becomes huge; substr
        // then stops at the end of body.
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
  // Unknown and DSN are dropped although the section holds them, and the empty LogLevel leaves no
  // key behind. queryBatchSize is found despite its small first letter, as the installer library
  // ignores case in key names.
  const ConfigMap config = get_dsn_profile_config("read1");
  const ConfigMap expected = {
      {"SERVERNAME", "h.example"}, {"UID", "bob"}, {"QUERYBATCHSIZE", "500"}};
  EXPECT_EQ(config, expected) << dump_config(config);
  EXPECT_TRUE(log.has("Profile config for DSN read1:  QUERYBATCHSIZE, SERVERNAME, UID\n"))
      << log.text();
  EXPECT_TRUE(get_dsn_profile_config("no-such-dsn").empty());
}

TEST_F(ProfileTest, LongValueIsReadBackAsItsFirst199Characters) {
  const std::string value(250, 'v');
  ztest::odbc_config().add_dsn("long1", {{"ServerName", value}});
  std::string out;
  // A value that is too long is cut, not refused: of 250 characters 199 arrive, both when one key
  // is read and when the whole profile is.
  EXPECT_GT(get_profile_config_attr(utf8_to_utf16("long1"), "ServerName", "", out), 0);
  EXPECT_EQ(out, value.substr(0, 199));
  EXPECT_EQ(get_dsn_profile_config("long1")["SERVERNAME"], value.substr(0, 199));
}

// The legacy TLS key is migrated in memory: the file keeps its comments, its other sections and
// the legacy line exactly as its owner wrote them.
TEST_F(ProfileTest, LegacyTlsKeyIsMigratedInMemoryAndTheFileIsLeftAsWritten) {
  {
    // Appended, so that sections of earlier tests survive. The enclosing block closes the stream,
    // which puts the text on disk before the file is used again.
    std::ofstream out(ztest::odbc_config().odbc_ini_path(), std::ios::app);
    out << "; the owner's own note\n[legacy-neighbour]\nDriver=Other\nServerName=n\n";
  }
  ztest::odbc_config().add_dsn("legacy1", {{"ServerName", "h"}, {"EnableTLS1.1", "yes"}});
  // Taken after add_dsn has written, so a later difference could come only from reading the
  // profile.
  const std::string before = ini();
  LogCapture log;
  const ConfigMap config = get_dsn_profile_config("legacy1");
  const ConfigMap expected = {{"SERVERNAME", "h"}, {"SSLVERSION", "tls1.1"}};
  EXPECT_EQ(config, expected) << dump_config(config);
  EXPECT_TRUE(log.has("DSN legacy1 config was migrated to:  SERVERNAME, SSLVERSION (in memory"))
      << log.text();
  EXPECT_EQ(ini(), before);
  // Read again, the same migration.
  EXPECT_EQ(get_dsn_profile_config("legacy1"), expected);
  EXPECT_EQ(ini(), before);
}

TEST_F(ProfileTest, LegacyKeyMeetingAnSslVersionIsLeftAlone) {
  ztest::odbc_config().add_dsn(
      "legacy2", {{"ServerName", "h"}, {"EnableTLS1.1", "yes"}, {"SSLVersion", "tls1.2"}});
  const ConfigMap config = get_dsn_profile_config("legacy2");
  EXPECT_EQ(config.at("SSLVERSION"), "tls1.2");
  EXPECT_EQ(config.at("ENABLETLS1.1"), "yes");
  EXPECT_EQ(ini_entry("legacy2", "SSLVersion"), "tls1.2");
}

// Only the keys given are written, never the password (odbc.ini is readable by others), and
// nothing for the keys without a value.
TEST_F(ProfileTest, StoreWritesTheKeysGivenButNeitherDsnNorPassword) {
  const ConfigMap config = {{"DSN", "ignored"},   {"SERVERNAME", "srv"},  {"PWD", "p;w=d"},
                            {"LOGLEVEL", "warn"}, {"FOO", "not written"}, {"ENABLETLS1.1", "true"},
                            {"UID", ""}};
  bool left_out = false;
  ASSERT_TRUE(store_dsn_profile_config("store1", config, &left_out));
  EXPECT_TRUE(left_out);
  size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = keys[i].name;
    // SSLVersion is expected although the map did not name it: ENABLETLS1.1=true is migrated
    // before the write, so the new key is stored and the legacy one is not.
    const bool given = name == "ServerName" || name == "LogLevel" || name == "SSLVersion";
    EXPECT_EQ(ini_entry("store1", name) != "(absent)", given) << name << "\n" << ini();
  }
  EXPECT_EQ(ini().find("p;w=d"), std::string::npos) << ini();
  const ConfigMap expected = {
      {"SERVERNAME", "srv"}, {"LOGLEVEL", "warn"}, {"SSLVERSION", "tls1.1"}};
  EXPECT_EQ(get_dsn_profile_config("store1"), expected);
  // left_out is still true from the first store, so the check below proves that the call also
  // writes false.
  ASSERT_TRUE(store_dsn_profile_config("store2", {{"SERVERNAME", "s"}}, &left_out));
  EXPECT_FALSE(left_out);
}

TEST_F(ProfileTest, ValuesThatWouldBreakTheLineAreNeverWritten) {
  ASSERT_TRUE(store_dsn_profile_config("inject1", {{"SERVERNAME", "h"}}));
  const std::string before = ini();
  // A line feed, a carriage return and another control character. Written as it stands, the first
  // value would end the UID line and begin a Driver entry of its own. A tab is accepted, as the
  // last check shows.
  for (const char *value : {"x\nDriver=/tmp/evil.so", "x\r[other]", "a\x01"}) {
    EXPECT_FALSE(set_profile_config_attr("inject1", "UID", value));
    // One bad value makes the whole store report failure, even though SERVERNAME is fine.
    EXPECT_FALSE(store_dsn_profile_config("inject1", {{"SERVERNAME", "h"}, {"UID", value}}));
  }
  EXPECT_FALSE(set_profile_config_attr("inject1\n[x", "UID", "u"));
  EXPECT_EQ(ini().find("evil"), std::string::npos) << ini();
  EXPECT_EQ(ini_entry("inject1", "UID"), "(absent)");
  EXPECT_EQ(ini_entry("inject1", "ServerName"), "h");
  EXPECT_TRUE(set_profile_config_attr("inject1", "UID", "tab\tis fine"));
  (void)before;
}
