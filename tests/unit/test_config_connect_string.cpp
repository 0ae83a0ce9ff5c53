// Connection-string parsing: the grammar's edge cases, its log lines and bad input.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/config_map.h"
#include "config/connect_string.h"
#include "support/log_capture.h"

using namespace zodbc;
using ztest::LogCapture;

namespace {

const char *const kRepeatWarning = "appears multiple times in connection attributes!";

struct ParseCase {
  std::string text;
  ConfigMap expected;
  int repeat_warnings;
};

}  // namespace

TEST(ConnectString, GrammarCases) {
  const std::vector<ParseCase> cases = {
      {"dsn=Prod; uid = alice ;PWD=pa=ss=word;",
       {{"DSN", "Prod"}, {"UID", "alice"}, {"PWD", "pa=ss=word"}},
       0},
      {"DSN=a;DSN=b", {{"DSN", "b"}}, 1},
      {"DSN=;DSN=b", {{"DSN", "b"}}, 0},
      {"A=1;;B=2", {{"A", "1"}, {";B", "2"}}, 0},  // the empty segment sticks to the next name
      {"UID=   ", {{"UID", "   "}}, 0},            // only blanks: left as it is
      {"", {}, 0},
      {"A;B=2", {{"A;B", "2"}}, 0},
      {"DSN=x;FOO", {{"DSN", "x"}}, 0},  // no "=" after the last ";": the rest is ignored
      {"NOEQUALS", {}, 0},
      {"{DSN}={a;b}", {{"{DSN}", "{a"}}, 0},  // braces do not quote
      {"EnableTLS1.1=yes", {{"SSLVERSION", "tls1.1"}}, 0},
      {"EnableTLS1.1=yes;SSLVersion=tls1.2",
       {{"ENABLETLS1.1", "yes"}, {"SSLVERSION", "tls1.2"}},
       0},
      {"UID=\xff\xfe\x80;PWD=x", {{"UID", "\xff\xfe\x80"}, {"PWD", "x"}}, 0},  // not UTF-8: kept
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    EXPECT_EQ(parse_connect_string(c.text), c.expected);
    EXPECT_EQ(log.count(kRepeatWarning), static_cast<size_t>(c.repeat_warnings)) << log.text();
  }
}

TEST(ConnectString, LogsEachAttributeWithThePasswordMasked) {
  LogCapture log;
  parse_connect_string(
      "DSN=Prod;PWD=Hunter2-Unique;password=Other-Secret;UID=bob;Pwd=Again-Secret");
  const std::string text = log.text();
  EXPECT_NE(text.find(" * Attribute name = \"DSN\", value = \"Prod\""), std::string::npos) << text;
  EXPECT_NE(text.find(" * Attribute name = \"PWD\", value = \"********\""), std::string::npos);
  EXPECT_NE(text.find("[WARN ] Attribute PWD appears multiple times"), std::string::npos);
  for (const char *secret : {"Hunter2-Unique", "Other-Secret", "Again-Secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked:\n" << text;
  }
}

TEST(ConnectString, HugeInputEndsPromptly) {
  const std::string big(1 << 20, 'x');
  const std::vector<std::string> inputs = {
      "DSN=" + big,                      // one very long value
      big,                               // no "=" anywhere
      std::string(1 << 20, ';'),         // nothing but separators
      "A=" + std::string(1 << 20, '='),  // a value made of "="
  };
  for (const std::string &text : inputs) {
    const auto start = std::chrono::steady_clock::now();
    ConfigMap config = parse_connect_string(text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_LE(config.size(), 1u);
  }
  EXPECT_EQ(parse_connect_string("DSN=" + big)["DSN"].size(), big.size());
}

TEST(ConnectString, MaskedForTheLogAsGivenWithoutParsing) {
  struct MaskCase {
    std::string text;
    std::string shown;
  };
  const std::vector<MaskCase> cases = {
      {"DSN=a;PWD=x=y;UID=u", "DSN=a;PWD=********;UID=u"},
      {" pwd = s ;DSN=a;", " pwd =********;DSN=a;"},  // the value's own blanks go with it
      {"DSN=a;Password=p", "DSN=a;Password=********"},
      {"DSN=a;FOO=bar;ServerName=h", "DSN=a;FOO=bar;ServerName=h"},  // unknown keys stay
      {"A=1;;B=2", "A=1;;B=2"},
      {"DSN=a;mistyped-secret", "DSN=a;********"},  // no "=": may be a password
      {"PWD=", "PWD=********"},
      {"", ""},
  };
  for (const MaskCase &c : cases) {
    LogCapture log;
    EXPECT_EQ(mask_connect_string(c.text), c.shown) << c.text;
    // Masking parses nothing, so it logs none of the attribute lines.
    EXPECT_FALSE(log.has(" * Attribute name")) << c.text;
  }
}
