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
      {"A=1;;B=2", {{"A", "1"}, {"B", "2"}}, 0},  // empty segments are skipped
      {";;DSN=a; ;", {{"DSN", "a"}}, 0},
      {"UID=   ", {{"UID", "   "}}, 0},  // only blanks: left as it is
      {"", {}, 0},
      {"A;B=2", {{"B", "2"}}, 0},        // a segment without "=" is skipped
      {"DSN=x;FOO", {{"DSN", "x"}}, 0},  // no "=" after the last ";": the rest is ignored
      {"NOEQUALS", {}, 0},
      {"{DSN}={a;b}", {{"{DSN}", "a;b"}}, 0},  // braces quote values, not names
      // Braced values: ";", "=" and blanks kept, "}}" is one "}", text after the brace ignored.
      {"PWD={Se;cr=et};UID=u", {{"PWD", "Se;cr=et"}, {"UID", "u"}}, 0},
      {"PWD= {a}}b;c} ;UID=u", {{"PWD", "a}b;c"}, {"UID", "u"}}, 0},
      {"PWD={ both ends }", {{"PWD", " both ends "}}, 0},
      {"PWD={}}}", {{"PWD", "}"}}, 0},
      {"PWD={};UID=u", {{"PWD", ""}, {"UID", "u"}}, 0},
      {"PWD={x}tail;UID=u", {{"PWD", "x"}, {"UID", "u"}}, 0},
      {"PWD={open;UID=u", {{"PWD", "open;UID=u"}}, 0},  // unterminated: runs to the end
      {"DRIVER={ZODBC Driver};ServerName=h", {{"DRIVER", "ZODBC Driver"}, {"SERVERNAME", "h"}}, 0},
      {"UID=a{b}", {{"UID", "a{b}"}}, 0},  // a brace inside a plain value is a character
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

TEST(ConnectString, LogsEachAttributeByItsNameOnly) {
  LogCapture log;
  parse_connect_string(
      "DSN=Prod;PWD=Hunter2-Unique;password=Other-Secret;UID=bob;Pwd=Again-Secret");
  const std::string text = log.text();
  EXPECT_NE(text.find(" * Attribute DSN\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" * Attribute PWD\n"), std::string::npos);
  EXPECT_EQ(text.find("Prod"), std::string::npos) << text;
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

// What the log shows of a connection string: the names of its pairs, never a value, since a
// password may stand under a key the driver does not know.
TEST(ConnectString, OnlyItsKeysAreShownForTheLogWithoutParsing) {
  struct KeysCase {
    std::string text;
    std::string shown;
  };
  const std::vector<KeysCase> cases = {
      {"DSN=a;PWD=x=y;UID=u", "DSN, PWD, UID"},
      {" pwd = s ;DSN=a;", "PWD, DSN"},
      {"DSN=a;Password=p", "DSN, PASSWORD"},
      {"DSN=a;PASSWRD=hunter2;ServerName=h", "DSN, PASSWRD, SERVERNAME"},  // a mistyped key
      {"A=1;;B=2", "A, B"},
      {"PWD={Se;cr=et};UID=u", "PWD, UID"},
      {"DSN=a;PWD={x}};y=z};", "DSN, PWD"},
      {"PWD={unterminated;UID=u", "PWD"},
      {"UID={a;b};PWD=p", "UID, PWD"},
      {"DSN=a;mistyped-secret", "DSN, ?"},  // no "=": not even a name
      {"PWD=", "PWD"},
      {"", ""},
  };
  for (const KeysCase &c : cases) {
    LogCapture log;
    EXPECT_EQ(connect_string_keys(c.text), c.shown) << c.text;
    // Nothing is parsed, so none of the attribute lines is logged.
    EXPECT_FALSE(log.has(" * Attribute")) << c.text;
  }
}

TEST(ConnectString, OutputStringQuotesWhatTheSyntaxNeedsAndParsesBack) {
  struct QuoteCase {
    std::string value;
    std::string written;
  };
  const std::vector<QuoteCase> cases = {
      {"plain", "plain"},  {"a;b", "{a;b}"},     {"{x", "{{x}"},         {"a}b", "a}b"},
      {"a;}b", "{a;}}b}"}, {" lead", "{ lead}"}, {"trail ", "{trail }"}, {"", ""},
      {"a=b", "a=b"},
  };
  for (const QuoteCase &c : cases) {
    EXPECT_EQ(quote_attribute_value(c.value), c.written) << c.value;
    if (c.value.empty()) continue;
    ConfigMap config = {{"UID", c.value}, {"PWD", c.value}};
    const std::string out = generate_connect_string(config);
    EXPECT_EQ(parse_connect_string(out), config) << out;
    EXPECT_EQ(out, "UID=" + c.written + ";PWD=" + c.written);
  }
  // A string without a DSN names its driver first, so that it can connect again by itself.
  EXPECT_EQ(generate_connect_string({{"DRIVER", "ZODBC Driver"}, {"SERVERNAME", "h"}}),
            "DRIVER=ZODBC Driver;ServerName=h");
  EXPECT_EQ(generate_connect_string({{"DRIVER", "x"}, {"DSN", "d"}}), "DSN=d");
}

// Neither a secret, braced or not, nor the value of a key the driver does not know (a password
// under a mistyped key) reaches the log; the names do.
TEST(ConnectString, NoValueReachesTheLog) {
  LogCapture log;
  const ConfigMap config = parse_connect_string(
      "DSN=a;PASSWRD=Secret-93;PWD={Tail;Part=Secret-91};UID=u;PWD={open;Secret-92;");
  EXPECT_EQ(config.at("PWD"), "open;Secret-92;");
  EXPECT_EQ(config.at("UID"), "u");
  EXPECT_EQ(config.at("PASSWRD"), "Secret-93");
  const std::string text = log.text();
  EXPECT_NE(text.find("PASSWRD"), std::string::npos) << text;
  for (const char *secret : {"Secret-91", "Secret-92", "Secret-93", "Tail", "Part"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked:\n" << text;
  }
}
