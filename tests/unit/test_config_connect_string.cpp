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
      // The mask covers a braced secret whole, whatever it holds.
      {"PWD={Se;cr=et};UID=u", "PWD=********;UID=u"},
      {"DSN=a;PWD={x}};y=z};", "DSN=a;PWD=********;"},
      {"PWD={unterminated;UID=u", "PWD=********"},
      {"UID={a;b};PWD=p", "UID={a;b};PWD=********"},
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
    EXPECT_EQ(masked_connect_string(config), "UID=" + c.written + ";PWD=********");
  }
  // A string without a DSN names its driver first, so that it can connect again by itself.
  EXPECT_EQ(generate_connect_string({{"DRIVER", "ZODBC Driver"}, {"SERVERNAME", "h"}}),
            "DRIVER=ZODBC Driver;ServerName=h");
  EXPECT_EQ(generate_connect_string({{"DRIVER", "x"}, {"DSN", "d"}}), "DSN=d");
}

TEST(ConnectString, BracedSecretsNeverReachTheLog) {
  LogCapture log;
  const ConfigMap config =
      parse_connect_string("DSN=a;PWD={Tail;Part=Secret-91};UID=u;PWD={open;Secret-92");
  EXPECT_EQ(config.at("PWD"), "open;Secret-92");
  EXPECT_EQ(config.at("UID"), "u");
  const std::string text = log.text();
  for (const char *secret : {"Secret-91", "Secret-92", "Tail", "Part"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked:\n" << text;
  }
}
