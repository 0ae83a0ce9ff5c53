// The installer's attribute lists (zero-separated "key=value" entries) as ConfigDSNW reads them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_map.h"
#include "config/dsn_setup.h"
#include "support/log_capture.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

// Builds "e1\0e2\0...\0\0".
std::string list_of(const std::vector<std::string> &entries) {
  std::string list;
  for (const std::string &e : entries) {
    list += e;
    list += '\0';
  }
  // This zero directly follows the one that ends the last entry, and the empty entry between them
  // closes the list. With no entries it is the whole list, so parsing ends at once with a count of
  // 0.
  list += '\0';
  return list;
}

}  // namespace

TEST(AttributeList, EntriesAreParsedUntilTheClosingEmptyEntry) {
  struct Case {
    std::vector<std::string> entries;
    // What parse_attributes returns: the entries that hold an "=", repeats included. UID= followed
    // by UID=x counts 2 although the map keeps one key, while NOEQUALS adds nothing.
    int count;
    ConfigMap expected;
    size_t repeat_warnings;
  };
  const std::vector<Case> cases = {
      {{"DSN=prod", " ServerName = h ", "UID=u"},
       3,
       {{"DSN", "prod"}, {"SERVERNAME", "h"}, {"UID", "u"}},
       0},
      {{"PWD=a;b=c"}, 1, {{"PWD", "a;b=c"}}, 0},    // ";" and "=" belong to the value
      {{"PWD={ a;b=c }", "Driver={ZODBC Driver}"},  // braces quote as in connection strings
       2,
       {{"PWD", " a;b=c "}, {"DRIVER", "ZODBC Driver"}},
       0},
      {{"PWD={x}}y}"}, 1, {{"PWD", "x}y"}}, 0},
      {{"UID=", "UID=x"}, 2, {{"UID", "x"}}, 1},  // repeated, even after an empty value
      {{"NOEQUALS", "UID=x"}, 1, {{"UID", "x"}}, 0},
      {{"ServerName="}, 1, {{"SERVERNAME", ""}}, 0},
      {{}, 0, {}, 0},
  };
  for (const Case &c : cases) {
    LogCapture log;
    ConfigMap config;
    EXPECT_EQ(parse_attributes(list_of(c.entries), config), c.count);
    EXPECT_EQ(config, c.expected) << dump_config(config);
    EXPECT_EQ(log.count("appears multiple times in DSN attributes!"), c.repeat_warnings);
  }
  // Nothing after the closing empty entry is read.
  ConfigMap config;
  // The length is given because a std::string made from the bare literal would end at the first
  // zero, and B=2 would never be part of the input: 3 + 2 + 3 + 2 = 10 characters.
  EXPECT_EQ(parse_attributes(std::string("A=1\0\0B=2\0\0", 10), config), 1);
  EXPECT_EQ(config.count("B"), 0u);
}

TEST(AttributeList, PasswordNeverReachesTheLog) {
  LogCapture log;
  ConfigMap config;
  parse_attributes(list_of({"DSN=d", "PWD=Very-Unique-Pass", "password=Other-Unique-Pass"}),
                   config);
  EXPECT_EQ(config.at("PWD"), "Very-Unique-Pass");
  EXPECT_TRUE(log.has(" * Attribute PWD\n")) << log.text();
  // Both secrets end in the same words, so one search covers the value of PWD and that of the
  // separate key PASSWORD.
  EXPECT_EQ(log.text().find("Unique-Pass"), std::string::npos) << log.text();
}

TEST(AttributeList, DsnNamesThatCannotBeASectionAreRejected) {
  for (const char *name : {"prod", "My DSN", "a-b_c.d", "x2345678901234567890123456789012"}) {
    EXPECT_TRUE(is_valid_dsn_name(name)) << name;
  }
  // The long name here has 33 characters, one more than the 32 of the longest name accepted above.
  for (const char *name : {"", "a]b", "[x", "a\nb", "a=b", "a;b",
                           "x23456789012345678901234567890123", "a\\b", "a\x7f"}) {
    EXPECT_FALSE(is_valid_dsn_name(name)) << name;
  }
}
