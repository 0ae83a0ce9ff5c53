// The attribute map: lookups, typed readers and their messages, merge, migration and the two
// renderings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_map.h"
#include "config/connect_string.h"
#include "support/log_capture.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

struct IntCase {
  const char *value;  // nullptr: key absent
  int expected;
  const char *message;  // nullptr: nothing logged at ERROR
};

// As in IntCase, a null value means that the key is absent. That gives the default silently,
// whereas an empty string gives the default and an error line.
struct BoolCase {
  const char *value;
  // For the accepted words this is the opposite of the expected result, so a reader that merely
  // fell back to its default would fail the case.
  bool default_value;
  bool expected;
  bool logs_error;
};

}  // namespace

TEST(ConfigMap, LookupsTrimAndUpperCaseNamesAndTreatEmptyAsNoValue) {
  ConfigMap config;
  set_config_attr_value(config, "ServerName", "Host.Example");
  set_config_attr_value(config, "uid", "");
  EXPECT_EQ(config.count("SERVERNAME"), 1u);
  EXPECT_EQ(get_config_attr_value(config, "  servername\t"), "Host.Example");  // value keeps case
  EXPECT_TRUE(has_config_attr_value(config, " ServerName "));
  // Present but empty: returned as empty (not the default), yet counts as no value.
  EXPECT_EQ(get_config_attr_value(config, "UID", "fallback"), "");
  EXPECT_FALSE(has_config_attr_value(config, "UID"));
  EXPECT_EQ(get_config_attr_value(config, "PWD", "fallback"), "fallback");
  EXPECT_EQ(get_config_attr_value(config, "PWD"), "");
  // set and del upper-case without trimming.
  set_config_attr_value(config, " x", "1");
  // The blank is now part of the stored key. The lookups trim the name they are given, so they
  // would search for "X" and miss this entry; callers of set have to pass a trimmed name.
  EXPECT_EQ(config.count(" X"), 1u);
  del_config_attr(config, "servername");
  EXPECT_EQ(config.count("SERVERNAME"), 0u);
  del_config_attr(config, "absent");  // no-op
}

TEST(ConfigMap, IntegerReaderParsesOrFallsBackWithItsMessages) {
  // A value is used if it is a whole number once the blanks around it are gone. Digits followed by
  // other text ("12ab") and text with no number at its start ("abc", "- 5") get different messages
  // but the same default, 1080. The lowest int is written as -2147483647 - 1 because 2147483648 by
  // itself does not fit an int.
  const std::vector<IntCase> cases = {
      {"443", 443, nullptr},
      {" -5 ", -5, nullptr},
      {"+7", 7, nullptr},
      {nullptr, 1080, nullptr},
      {"12ab", 1080, "Could only partially parse value \"12ab\" for integer property ProxyPort."},
      {"abc", 1080, "Invalid value \"abc\" for integer property ProxyPort."},
      {"", 1080, "Invalid value \"\" for integer property ProxyPort."},
      {"- 5", 1080, "Invalid value \"- 5\" for integer property ProxyPort."},
      // Outside 32 bits the number would silently become another one.
      {"99999999999", 1080, "Invalid value \"99999999999\" for integer property ProxyPort."},
      {"-2147483648", -2147483647 - 1, nullptr},
  };
  for (const IntCase &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    LogCapture log;
    ConfigMap config;
    // Stored directly under the upper-case key, which the reader has to derive from "ProxyPort";
    // its messages still show the name as the caller spelled it.
    if (c.value) config["PROXYPORT"] = c.value;
    EXPECT_EQ(get_int_config_attr(config, "ProxyPort", 1080), c.expected);
    if (c.message) {
      EXPECT_EQ(log.count(std::string("[ERROR] ") + c.message), 1u) << log.text();
    } else {
      EXPECT_FALSE(log.has("[ERROR]")) << log.text();
    }
  }
}

TEST(ConfigMap, BooleanReaderAcceptsItsWordsAndFallsBackOtherwise) {
  const std::vector<BoolCase> cases = {
      {"Yes", false, true, false},        {" ON ", false, true, false},
      {"1", false, true, false},          {"TRUE", false, true, false},
      {"no", true, false, false},         {"Off", true, false, false},
      {"0", true, false, false},          {"false", true, false, false},
      {"maybe", true, true, true},        {"", true, true, true},
      {"yes please", false, false, true}, {nullptr, true, true, false},
  };
  for (const BoolCase &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    LogCapture log;
    ConfigMap config;
    if (c.value) config["USESSL"] = c.value;
    EXPECT_EQ(get_bool_config_attr(config, "UseSSL", c.default_value), c.expected);
    // Built for the silent cases too, where it has to be found 0 times. For a null value the
    // quotes are left empty, since adding a null pointer to a std::string is undefined.
    const std::string message = std::string("Invalid value \"") + (c.value ? c.value : "") +
                                "\" for boolean property UseSSL.  Valid values are true/false, "
                                "on/off, yes/no, or 1/0.";
    EXPECT_EQ(log.count(message), c.logs_error ? 1u : 0u) << log.text();
  }
}

// The legacy key is replaced only if its value is true and SSLVERSION is absent or empty. In the
// other cases the map stays as it was, legacy key included, and the result is false.
TEST(ConfigMap, MigrationTurnsTheLegacyTlsKeyIntoAnSslVersion) {
  struct Case {
    ConfigMap in;
    bool changed;
    ConfigMap out;
  };
  const std::vector<Case> cases = {
      {{{"ENABLETLS1.1", "yes"}}, true, {{"SSLVERSION", "tls1.1"}}},
      {{{"ENABLETLS1.1", "yes"}, {"SSLVERSION", ""}}, true, {{"SSLVERSION", "tls1.1"}}},
      {{{"ENABLETLS1.1", "yes"}, {"SSLVERSION", "tls1.2"}},
       false,
       {{"ENABLETLS1.1", "yes"}, {"SSLVERSION", "tls1.2"}}},
      {{{"ENABLETLS1.1", "no"}}, false, {{"ENABLETLS1.1", "no"}}},
      {{}, false, {}},
  };
  for (const Case &c : cases) {
    // migrate_config changes the map it is given, so it works on a copy and c.in is still there
    // for the failure messages.
    ConfigMap config = c.in;
    EXPECT_EQ(migrate_config(config), c.changed) << dump_config(c.in);
    EXPECT_EQ(config, c.out) << dump_config(c.in);
  }
}

TEST(ConfigMap, MergeLetsExplicitValuesWinAndFillsOnlyAbsentOrEmptyKeys) {
  ConfigMap target = {{"UID", "a"}, {"PWD", ""}, {"LOGLEVEL", ""}};
  ConfigMap base = {{"SERVERNAME", "h"},
                    {"UID", "p"},
                    {"LOGLEVEL", "WARN"},
                    {"FOO", "bar"},
                    {"ENABLETLS1.1", "on"}};
  // The first map fills gaps in the second. UID keeps "a", the empty LOGLEVEL becomes WARN, and
  // PWD stays empty because the base has none to offer. The legacy TLS key of the base arrives as
  // SSLVERSION, so the merged result has been migrated as well.
  combine_configs(base, target);
  const ConfigMap expected = {{"SERVERNAME", "h"},  {"UID", "a"},   {"PWD", ""},
                              {"LOGLEVEL", "WARN"}, {"FOO", "bar"}, {"SSLVERSION", "tls1.1"}};
  EXPECT_EQ(target, expected) << dump_config(target);
}

TEST(ConfigMap, OutputConnectionStringFollowsTheKeyTableAndLogFormsShowNoValue) {
  const ConfigMap config = {{"PWD", "s3cret"},   {"UID", "alice"}, {"FOO", "x"},
                            {"SERVERNAME", "h"}, {"DSN", "Prod"},  {"PROXYHOST", ""}};
  // FOO is missing because the key table does not hold it, and PROXYHOST because it is empty. The
  // two renderings below list both, in the alphabetical order of the map.
  EXPECT_EQ(generate_connect_string(config), "DSN=Prod;ServerName=h;UID=alice;PWD=s3cret");
  EXPECT_EQ(config_key_names(config), "DSN, FOO, PROXYHOST, PWD, SERVERNAME, UID");
  // The mask has eight stars for a password of six characters, so its length does not show either.
  EXPECT_EQ(dump_config(config), "DSN=Prod|FOO=x|PROXYHOST=|PWD=********|SERVERNAME=h|UID=alice");
  EXPECT_EQ(generate_connect_string({}), "");
}

TEST(ConfigMap, CompletenessNeedsServerUserAndPassword) {
  EXPECT_TRUE(is_config_complete({{"SERVERNAME", "h"}, {"UID", "u"}, {"PWD", "p"}}));
  EXPECT_FALSE(is_config_complete({{"SERVERNAME", "h"}, {"UID", "u"}, {"PWD", ""}}));
  EXPECT_FALSE(is_config_complete({{"UID", "u"}, {"PWD", "p"}}));
}
