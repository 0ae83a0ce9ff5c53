#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/json_text.h"
#include "statement/result_page.h"

using namespace zodbc;

namespace {

// The JSON library configured as the driver's other responses are read.
Json::Value jsoncpp_parse(const std::string &text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text << errors;
  return v;
}

LargeText large(const std::string &s) {
  return LargeText(s.data(), s.size());
}

std::string text_of(const Cell &cell) {
  const JsonText t(cell);
  return std::string(t.data(), t.size());
}

// Each cell reads as the JSON library reads the same value: its type, its number and its
// text (which is what the character, numeric and date targets convert).
TEST(ResultPage, CellsReadAsTheJsonLibraryReadsThem) {
  const char *values[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "17",
      "-17",
      "9223372036854775807",
      "-9223372036854775808",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "3.03",
      "-0.5",
      "1e3",
      "2.5E-3",
      "1e-400",
      R"("")",
      R"("plain")",
      R"("a\"b\\c\/d")",
      R"("\b\f\n\r\t")",
      R"("\u00e9\u20ac")",
      R"("\ud83d\ude00")",
      R"("\u0000x")",
      "\"caf\xc3\xa9\"",
      "[1,\"x\"]",
      R"({"k":[true,null]})",
  };
  for (const char *v : values) {
    const std::string body = std::string(R"({"data":{"rows":[[)") + v + "]]}}";
    ResultPage page;
    Json::Value doc;
    std::string errors;
    ASSERT_TRUE(page.parse(large(body), doc, &errors)) << v << ": " << errors;
    ASSERT_EQ(page.row_count(), 1u);
    ASSERT_EQ(page.row(0).size(), 1u) << v;
    const Cell &cell = page.row(0)[0];
    const Json::Value expected = jsoncpp_parse(std::string("[") + v + "]")[0];
    EXPECT_EQ(cell.type(), expected.type()) << v;
    if (cell.type() == Json::realValue) {
      // A real keeps the text it was sent as (the library's is that of the nearest double):
      // the same number, and with no exponent, the same characters.
      EXPECT_EQ(std::strtod(text_of(cell).c_str(), nullptr), expected.asDouble()) << v;
      if (std::strpbrk(v, "eE") == nullptr) {
        EXPECT_EQ(text_of(cell), v);
      }
    } else {
      EXPECT_EQ(text_of(cell), std::string(JsonText(expected).data(), JsonText(expected).size()))
          << v;
    }
    if (expected.isString()) {
      EXPECT_EQ(cell.string_data()[cell.string_size()], '\0') << v;
    }
    if (cell.type() == Json::intValue) {
      EXPECT_EQ(cell.asInt64(), expected.asInt64()) << v;
    }
    if (cell.type() == Json::uintValue) {
      EXPECT_EQ(cell.asUInt64(), expected.asUInt64()) << v;
    }
    if (cell.type() == Json::realValue) {
      EXPECT_EQ(cell.asDouble(), expected.asDouble()) << v;
    }
  }
}

// A real beyond the range of a double is an infinity, for the conversions to report as out
// of range, rather than a page that cannot be read at all.
TEST(ResultPage, RealsBeyondTheDoubleRangeAreInfinities) {
  ResultPage page;
  Json::Value doc;
  ASSERT_TRUE(page.parse(R"({"data":{"rows":[[1e400, -1e400]]}})", doc, nullptr));
  EXPECT_EQ(page.row(0)[0].asDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(page.row(0)[1].asDouble(), -std::numeric_limits<double>::infinity());
}

TEST(ResultPage, RowsMembersAndShapes) {
  ResultPage page;
  Json::Value doc;
  ASSERT_TRUE(page.parse(R"( {"data": {"totalRows": 3, "rows": [ [1, "a"], [null, [2, {}]], 7 ],
                               "schema": {"columns": [{"name": "x"}]}, "extra": [[], {}]},
                               "meta": "m", "exceptionMessage": "why"} )",
                         doc, nullptr));
  EXPECT_EQ(doc["data"]["totalRows"].asInt(), 3);
  EXPECT_TRUE(doc["data"]["rows"].isArray());  // left empty: the rows are in the page
  EXPECT_EQ(doc["data"]["rows"].size(), 0u);
  EXPECT_EQ(doc["data"]["schema"]["columns"][0]["name"].asString(), "x");
  EXPECT_EQ(doc["exceptionMessage"].asString(), "why");
  // Members nothing reads are checked and dropped.
  EXPECT_FALSE(doc.isMember("meta"));
  EXPECT_FALSE(doc["data"].isMember("extra"));
  ASSERT_EQ(page.row_count(), 3u);
  EXPECT_EQ(page.columns(), 2u);
  EXPECT_EQ(page.row(0).size(), 2u);
  EXPECT_EQ(page.row(1)[1].type(), Json::arrayValue);  // kept as its text
  EXPECT_EQ(page.row(2).size(), 0u);                   // not an array: no cells, reads as NULLs
  EXPECT_TRUE(page.row(2)[0].isNull());
  EXPECT_TRUE(page.row(0)[5].isNull());  // past the row's end

  // Only data.rows is a page, and a repeated member keeps its last value as the JSON library
  // does.
  ASSERT_TRUE(
      page.parse(R"({"rows": [[1]], "data": {"x": {"rows": [[2]]}, "rows": 5}})", doc, nullptr));
  EXPECT_EQ(page.row_count(), 0u);
  EXPECT_EQ(page.columns(), ResultPage::kUnknown);
  EXPECT_EQ(doc["data"]["rows"].asInt(), 5);
  ASSERT_TRUE(page.parse(R"({"data": {"rows": [[1], [2]], "rows": [[3]]}})", doc, nullptr));
  ASSERT_EQ(page.row_count(), 1u);
  EXPECT_EQ(page.row(0)[0].asInt64(), 3);
  ASSERT_TRUE(page.parse(R"({"data": {"rows": [[1]]}, "data": "gone"})", doc, nullptr));
  EXPECT_EQ(page.row_count(), 0u);
}

// Rows are held to the result's column count (or the page's first row) and the rows asked for
// as they are read: the parse stops at the first row that breaks them, saying which.
TEST(ResultPage, RowsAreHeldToTheirShapeAsTheyAreRead) {
  const std::string wide_row = "[" + [] {
    std::string v = "0";
    for (int i = 1; i < 32768; ++i) v += ",0";
    return v;
  }() + "]";
  struct Case {
    std::string rows;
    std::size_t columns, max_rows;
    const char *problem;  // "" : the page is read
  } cases[] = {
      {"[1,2],[3,4]", 2, 5, ""},
      {"[1,2],[3,4,5]", 2, 5, "row 12 has more values than the result's 2 columns"},
      {"[1,2],[3]", 2, 5, "row 12 has 1 values, fewer than the result's 2 columns"},
      {"[1,2],[]", ResultPage::kUnknown, 5, "row 12 has 0 values, fewer than the 2 of the page's"},
      {"[1],[2,[]]", ResultPage::kUnknown, 5, "row 12 has more values than the 1 of the page's"},
      {"[1],[2],[3]", 1, 2, "more rows than the 2 asked for"},
      {wide_row, ResultPage::kUnknown, 5, "row 11 has more than 32767 values"},
      {"[],[]", 0, 5, ""},
  };
  for (const Case &c : cases) {
    const std::string label = c.rows.substr(0, 40);
    ResultPage page;
    ResultPage::Expectation e;
    e.columns = c.columns;
    e.max_rows = c.max_rows;
    e.first_row = 10;
    page.expect(e);
    Json::Value doc;
    std::string errors;
    const bool read = page.parse(large(R"({"data":{"rows":[)" + c.rows + "]}}"), doc, &errors);
    if (*c.problem == '\0') {
      EXPECT_TRUE(read) << label << ": " << errors;
      EXPECT_EQ(page.shape_problem(), "") << label;
      continue;
    }
    EXPECT_FALSE(read) << label;
    EXPECT_NE(page.shape_problem().find(c.problem), std::string::npos)
        << label << ": " << page.shape_problem();
    EXPECT_EQ(errors, page.shape_problem()) << label;
    EXPECT_EQ(page.row_count(), 0u) << label;
  }
}

TEST(ResultPage, MalformedTextIsRefusedWithAPlace) {
  const char *bodies[] = {
      "",
      "   ",
      R"({"data":{"rows":[[1,]]}})",
      R"({"data":{"rows":[[1]]})",
      R"({"data":{"rows":[[1]]}} x)",
      R"({"data":{"rows":[["abc]]}})",
      R"({"data":{"rows":[["\x"]]}})",
      R"({"data":{"rows":[["\u12"]]}})",
      R"({"data":{"rows":[["\ud83d\u12"]]}})",
      R"({"data":{"rows":[[01]]}})",
      R"({"data":{"rows":[[1.]]}})",
      R"({"data":{"rows":[[-]]}})",
      R"({"data":{"rows":[[1e]]}})",
      R"({"data":{"rows":[[nul]]}})",
      R"({"data":{"rows":[[tru]]}})",
      R"({"data" {"rows":[]}})",
      R"({data:1})",
      "{\"data\":{\"rows\":[[\"abc\\",
  };
  for (const char *b : bodies) {
    ResultPage page;
    Json::Value doc(7);
    std::string errors;
    EXPECT_FALSE(page.parse(b, doc, &errors)) << b;
    EXPECT_NE(errors.find("at byte "), std::string::npos) << b;
    EXPECT_TRUE(doc.isNull()) << b;
    EXPECT_EQ(page.row_count(), 0u) << b;
  }
  // Deep nesting is bounded, not a stack overflow.
  std::string deep = R"({"data":{"rows":[[)";
  deep += std::string(100000, '[');
  ResultPage page;
  Json::Value doc;
  std::string errors;
  EXPECT_FALSE(page.parse(large(deep), doc, &errors));
  EXPECT_NE(errors.find("nested too deeply"), std::string::npos) << errors;
}

// Text the protocol does not allow, in well-formed JSON: the page is read, and its first fault
// recorded with where it is, for the statement to refuse the page. Escaped control characters
// and NULs, and well-formed UTF-8 of every length, are text like any other.
TEST(ResultPage, TextFaultsAreRecordedWithTheirPlace) {
  struct Case {
    std::string body;
    const char *what;  // null: no fault
    bool in_rows;
    bool in_row;
    std::size_t row, column;
  } cases[] = {
      {R"({"data":{"rows":[["ok", "\u0000\u001f\n"], [1, "caf)"
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"
       R"("]]}})",
       nullptr, false, false, 0, 0},
      {"{\"data\":{\"rows\":[[\"a\", 2], [1, \"b\xff\"]]}}", "text that is not valid UTF-8", true,
       true, 1, 1},
      {"{\"data\":{\"rows\":[[\"\xc0\xaf\"]]}}", "text that is not valid UTF-8", true, true, 0,
       0},  // overlong
      {"{\"data\":{\"rows\":[[\"\xed\xa0\x80\"]]}}", "text that is not valid UTF-8", true, true, 0,
       0},  // a surrogate encoded
      {"{\"data\":{\"rows\":[[\"\xf4\x90\x80\x80\"]]}}", "text that is not valid UTF-8", true, true,
       0, 0},  // beyond U+10FFFF
      {"{\"data\":{\"rows\":[[\"\xe2\x82\"]]}}", "text that is not valid UTF-8", true, true, 0,
       0},  // cut
      {R"({"data":{"rows":[[1, 2, "\udc00"]]}})", "an unpaired surrogate", true, true, 0, 2},
      {R"({"data":{"rows":[["\ud83d"]]}})", "an unpaired surrogate", true, true, 0, 0},
      {R"({"data":{"rows":[["\ud83d\u0041"]]}})", "an unpaired surrogate", true, true, 0, 0},
      {R"({"data":{"rows":[[["x", "\udfff"]]]}})", "an unpaired surrogate", true, true, 0, 0},
      {"{\"data\":{\"rows\":[[\"a\tb\"]]}}", "a raw control character", true, true, 0, 0},
      {std::string("{\"data\":{\"rows\":[[\"a") + '\0' + "b\"]]}}", "a raw control character", true,
       true, 0, 0},
      {"{\"data\":{\"rows\":[\"\x01\"]}}", "a raw control character", true, false, 0, 0},
      {"{\"data\":{\"schema\":{\"columns\":[{\"name\":\"n\xff\"}]},\"rows\":[]}}",
       "text that is not valid UTF-8", false, false, 0, 0},
  };
  for (const Case &c : cases) {
    ResultPage page;
    Json::Value doc;
    std::string errors;
    ASSERT_TRUE(page.parse(large(c.body), doc, &errors)) << c.body << ": " << errors;
    const ResultPage::TextFault &f = page.text_fault();
    if (c.what == nullptr) {
      EXPECT_EQ(f.what, nullptr) << c.body << ": " << f.what;
      continue;
    }
    ASSERT_NE(f.what, nullptr) << c.body;
    EXPECT_STREQ(f.what, c.what) << c.body;
    EXPECT_EQ(f.in_rows, c.in_rows) << c.body;
    EXPECT_EQ(f.in_row, c.in_row) << c.body;
    if (c.in_rows) {
      EXPECT_EQ(f.row, c.row) << c.body;
    }
    if (c.in_row) {
      EXPECT_EQ(f.column, c.column) << c.body;
    }
  }
  // An unpaired surrogate reads as U+FFFD, and what follows it as it is.
  ResultPage page;
  Json::Value doc;
  ASSERT_TRUE(page.parse(R"({"data":{"rows":[["\ud83d\u0041"]]}})", doc, nullptr));
  EXPECT_EQ(std::string(page.row(0)[0].string_data()),
            "\xef\xbf\xbd"
            "A");
  // Rows that are not arrays are noted by the first one's index.
  ASSERT_TRUE(page.parse(R"({"data":{"rows":[[1], "x", null]}})", doc, nullptr));
  EXPECT_EQ(page.first_row_not_an_array(), 1u);
  ASSERT_TRUE(page.parse(R"({"data":{"rows":[[1], [2]]}})", doc, nullptr));
  EXPECT_EQ(page.first_row_not_an_array(), ResultPage::kNoRow);
  EXPECT_EQ(page.text_fault().what, nullptr);
}

// Cells point into the page's text: they must survive moving the page around, however short
// the text.
TEST(ResultPage, CellsStayValidWhenPagesAreSwapped) {
  ResultPage held;
  Json::Value doc;
  ASSERT_TRUE(held.parse(R"({"data":{"rows":[["a"]]}})", doc, nullptr));
  ResultPage next;
  ASSERT_TRUE(next.parse(R"({"data":{"rows":[["bb","c\nd"]]}})", doc, nullptr));
  held.swap(next);
  next.clear();
  ASSERT_EQ(held.row(0).size(), 2u);
  EXPECT_EQ(text_of(held.row(0)[0]), "bb");
  EXPECT_EQ(text_of(held.row(0)[1]), "c\nd");
  ResultPage moved(std::move(held));
  EXPECT_EQ(text_of(moved.row(0)[0]), "bb");
}

}  // namespace

namespace {

// A page whose cell table is a large block (taken from the kernel rather than the heap): read,
// swapped and released like any other.
TEST(ResultPage, LargePagesReadSwapAndRelease) {
  constexpr int kRows = 40000;  // 80,000 cells: over a megabyte of cells
  std::string body = R"({"data":{"totalRows":40000,"rows":[)";
  for (int i = 0; i < kRows; ++i) {
    if (i) body += ',';
    body += "[" + std::to_string(i) + ",\"r" + std::to_string(i) + "\"]";
  }
  body += "]}}";
  ResultPage first;
  Json::Value doc;
  ASSERT_TRUE(first.parse(large(body), doc, nullptr));
  ResultPage second;
  ASSERT_TRUE(second.parse(large(body), doc, nullptr, &first));  // sized from the first page
  first.swap(second);
  second.clear();
  ASSERT_EQ(first.row_count(), static_cast<std::size_t>(kRows));
  for (int i : {0, 1, kRows / 2, kRows - 1}) {
    EXPECT_EQ(first.row(i)[0].asInt64(), i);
    EXPECT_EQ(text_of(first.row(i)[1]), "r" + std::to_string(i));
  }
}

}  // namespace
