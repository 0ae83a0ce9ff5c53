// ODBC escape sequences through the real service: what each one evaluates to in
// SQLite, that literals and comments are left alone, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "service_fixture.hpp"

using kyvo_test::Api;
using kyvo_test::compact;
using kyvo_test::ServiceProcess;

namespace {

class EscapeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc_ = new ServiceProcess({"--user", "alice:secret"});
    api_ = new Api(svc_->url());
    ASSERT_TRUE(api_->login());
  }
  static void TearDownTestSuite() {
    delete api_;
    delete svc_;
  }
  // The single value `expr` selects, as compact JSON; strings as written, reals to 15 digits.
  static std::string value_of(const std::string &expr, const std::string &exec = "{}") {
    const Json::Value d = api_->query("SELECT " + expr, exec);
    if (d["rows"].size() != 1 || d["rows"][0].size() != 1) return "no single value: " + compact(d);
    const Json::Value &v = d["rows"][0][0];
    if (v.isString()) return "\"" + v.asString() + "\"";
    if (!v.isDouble() || v.isIntegral()) return compact(v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v.asDouble());
    return std::string(buf) + (std::strpbrk(buf, ".e") ? "" : ".0");
  }
  static ServiceProcess *svc_;
  static Api *api_;
};
ServiceProcess *EscapeTest::svc_ = nullptr;
Api *EscapeTest::api_ = nullptr;

TEST_F(EscapeTest, ScalarFunctionsEvaluateAsOdbcDefinesThem) {
  struct Case {
    const char *expr;
    const char *value;  // compact JSON
  } cases[] = {
      // String functions; positions and lengths in characters, not bytes.
      {"{fn UCASE('abc')}", "\"ABC\""},
      {"{fn lcase('ABC')}", "\"abc\""},
      {"{FN CONCAT('a', 'b')}", "\"ab\""},
      {"{fn LEFT('hello', 2)}", "\"he\""},
      {"{fn RIGHT('h\xC3\xA9llo', 4)}", "\"\xC3\xA9llo\""},
      {"{fn RIGHT('abc', 0)}", "\"\""},
      {"{fn RIGHT('abc', 9)}", "\"abc\""},
      {"{fn LENGTH('ab  ')}", "2"},
      {"{fn LOCATE('l', 'h\xC3\xA9llo')}", "3"},
      {"{fn LOCATE('l', 'hello', 4)}", "4"},
      {"{fn LOCATE('z', 'hello')}", "0"},
      {"{fn LTRIM('  a ')}", "\"a \""},
      {"{fn RTRIM(' a  ')}", "\" a\""},
      {"{fn REPLACE('aXbX', 'X', '-')}", "\"a-b-\""},
      {"{fn SUBSTRING('h\xC3\xA9llo', 2, 3)}", "\"\xC3\xA9ll\""},
      {"{fn ASCII('A')}", "65"},
      {"{fn CHAR(66)}", "\"B\""},
      {"{fn SPACE(3)}", "\"   \""},
      {"{fn UCASE({fn LTRIM('  ab')})}", "\"AB\""},
      {"{fn UCASE(NULL)}", "null"},
      // Numeric functions.
      {"{fn ABS(-2)}", "2"},
      {"{fn CEILING(1.2)}", "2.0"},
      {"{fn FLOOR(1.8)}", "1.0"},
      {"{fn MOD(7 + 0, 3)}", "1"},
      {"{fn POWER(2, 10)}", "1024.0"},
      {"{fn SQRT(16)}", "4.0"},
      {"{fn SIGN(-5)}", "-1"},
      {"{fn PI()}", "3.14159265358979"},
      {"{fn DEGREES({fn PI()})}", "180.0"},
      {"{fn ATAN2(0, 1)}", "1.5707963267949"},  // x = 0, y = 1
      {"{fn LOG({fn EXP(0)})}", "0.0"},
      {"{fn LOG10(1000)}", "3.0"},
      {"{fn ROUND(2.675, 2)}", "2.68"},
      {"{fn ROUND(-2.5, 0)}", "-3.0"},
      {"{fn ROUND(1250, -2)}", "1300"},
      {"{fn ROUND(-1249, -2)}", "-1200"},
      {"{fn TRUNCATE(1.15, 1)}", "1.1"},
      {"{fn TRUNCATE(-1.99, 0)}", "-1.0"},
      {"{fn TRUNCATE(1299, -2)}", "1200"},
      {"{fn RAND(7)} = {fn RAND(7)}", "1"},  // a seed gives its own value
      {"{fn RAND()} BETWEEN 0 AND 1", "1"},
      // Date and time functions, on the literals' text.
      {"{d '2024-03-05'}", "\"2024-03-05\""},
      {"{t '07:08:09'}", "\"07:08:09\""},
      {"{ts '2024-03-05 07:08:09.5'}", "\"2024-03-05 07:08:09.5\""},
      {"{fn YEAR({d '2024-03-05'})}", "2024"},
      {"{fn MONTH({d '2024-03-05'})}", "3"},
      {"{fn DAYOFMONTH({d '2024-03-05'})}", "5"},
      {"{fn DAYOFWEEK({d '2024-03-05'})}", "3"},  // a Tuesday; Sunday is 1
      {"{fn DAYOFYEAR({d '2024-03-05'})}", "65"},
      {"{fn QUARTER({d '2024-10-01'})}", "4"},
      {"{fn WEEK({d '2024-01-06'})}", "1"},
      {"{fn WEEK({d '2024-01-07'})}", "2"},  // the first Sunday starts week 2
      {"{fn WEEK({d '2023-12-31'})}", "53"},
      {"{fn DAYNAME({d '2024-03-05'})}", "\"Tuesday\""},
      {"{fn MONTHNAME({d '2024-03-05'})}", "\"March\""},
      {"{fn HOUR({ts '2024-03-05 07:08:09'})}", "7"},
      {"{fn MINUTE({t '07:08:09'})}", "8"},
      {"{fn SECOND('2024-03-05T07:08:09.250')}", "9"},
      {"{fn CURDATE()} = date('now')", "1"},
      {"length({fn NOW()}) = 19 AND length({fn CURTIME()}) = 8", "1"},
      // System and conversion functions.
      {"{fn IFNULL(NULL, 'x')}", "\"x\""},
      {"{fn USER()}", "\"alice\""},
      {"{fn DATABASE()}", "\"main\""},
      {"{fn CONVERT('42', SQL_INTEGER)}", "42"},
      {"{fn CONVERT(3, SQL_VARCHAR)}", "\"3\""},
      {"{fn CONVERT('1.5', SQL_DOUBLE)}", "1.5"},
      {"{fn CONVERT('2024-03-05 07:08:09', SQL_DATE)}", "\"2024-03-05\""},
      {"{fn CONVERT('2024-03-05 07:08:09', SQL_TIMESTAMP)}", "\"2024-03-05 07:08:09.000\""},
      {"{fn CONVERT(2, BIT)}", "1"},
      // A name ODBC does not define is the service's own function.
      {"{fn lower('AB')}", "\"ab\""},
  };
  for (const auto &c : cases) EXPECT_EQ(value_of(c.expr), c.value) << c.expr;
}

TEST_F(EscapeTest, ParameterMarkersInsideEscapesKeepTheirOrder) {
  // Every argument appears once in the translation, so the markers stay two, in order.
  auto r = api_->post("zdbc/prepared", "{\"command\":\"SELECT {fn RIGHT(?, ?)}\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(kyvo_test::parse_json(r->body)["data"]["rows"][0][5]["positionalParameterCount"], 2);
  const Json::Value d = api_->query("SELECT {fn RIGHT(?, ?)}, {fn LOCATE('b', ?)}",
                                    "{\"positionalParameters\":[\"hello\", 2, \"abc\"]}");
  EXPECT_EQ(compact(d["rows"]), "[[\"lo\",2]]");
  EXPECT_EQ(value_of("{fn CONVERT(?, SQL_INTEGER)} + 1", "{\"positionalParameters\":[\"41\"]}"),
            "42");
}

TEST_F(EscapeTest, OuterJoinsLikeEscapesAndCalls) {
  api_->run("create table l (x integer); insert into l values (1), (2);");
  api_->run("create table r (x integer, y text); insert into r values (2, 'two');");
  const Json::Value d =
      api_->query("SELECT l.x, r.y FROM {oj l LEFT OUTER JOIN r ON l.x = r.x} ORDER BY l.x");
  EXPECT_EQ(compact(d["rows"]), "[[1,null],[2,\"two\"]]");
  EXPECT_EQ(value_of("'a_b' LIKE 'a!_b' {escape '!'}"), "1");
  EXPECT_EQ(value_of("'axb' LIKE 'a!_b' {escape '!'}"), "0");
  EXPECT_EQ(value_of("'a%b' LIKE 'a\\%b' {escape '\\'}"), "1");
  EXPECT_EQ(compact(api_->query("{call abs(-3)}")["rows"]), "[[3]]");
}

TEST_F(EscapeTest, LiteralsQuotedNamesAndCommentsAreLeftAlone) {
  EXPECT_EQ(value_of("'{fn UCASE(''x'')} {d ''2024''}'"), "\"{fn UCASE('x')} {d '2024'}\"");
  const Json::Value d = api_->query("SELECT 1 AS \"{fn x}\" -- {fn broken\n");
  EXPECT_EQ(kyvo_test::column_names(d), (std::vector<std::string>{"{fn x}"}));
  EXPECT_EQ(value_of("/* {oj */ {fn UCASE('}')}"), "\"}\"");
}

TEST_F(EscapeTest, MalformedEscapesAre207WithTheReason) {
  struct Case {
    const char *sql;
    const char *reason;  // part of the message
  } cases[] = {
      {"SELECT {fn LEFT('a')}", "LEFT"},
      {"SELECT {fn UCASE('a')", "closing }"},
      {"SELECT {xyz 1}", "unknown ODBC escape"},
      {"SELECT {d 2024}", "quoted literal"},
      {"SELECT {fn CONVERT(1, SQL_WIDGET)}", "SQL_WIDGET"},
      {"SELECT {fn UCASE('a', )}", "empty argument"},
      {"SELECT {fn UCASE('a'}", "parentheses"},
      {"{?= call f(?)}", "return value"},
  };
  for (const auto &c : cases) {
    Json::Value b;
    b["command"] = c.sql;
    auto r = api_->post("zdbc/prepared", compact(b));
    ASSERT_TRUE(r) << c.sql;
    EXPECT_EQ(r->status, 207) << c.sql;
    EXPECT_NE(r->body.find(c.reason), std::string::npos) << c.sql << ": " << r->body;
  }
}

}  // namespace
