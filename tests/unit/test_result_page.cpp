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
  ASSERT_TRUE(page.parse(R"( {"data": {"totalRows": 3, "rows": [ [1, "a"], [], 7, [null, 2, 3] ],
                               "schema": {"columns": [{"name": "x"}]}}, "meta": "m"} )",
                         doc, nullptr));
  EXPECT_EQ(doc["data"]["totalRows"].asInt(), 3);
  EXPECT_TRUE(doc["data"]["rows"].isArray());  // left empty: the rows are in the page
  EXPECT_EQ(doc["data"]["rows"].size(), 0u);
  EXPECT_EQ(doc["data"]["schema"]["columns"][0]["name"].asString(), "x");
  EXPECT_EQ(doc["meta"].asString(), "m");
  ASSERT_EQ(page.row_count(), 4u);
  EXPECT_EQ(page.row(0).size(), 2u);
  EXPECT_EQ(page.row(1).size(), 0u);
  EXPECT_EQ(page.row(2).size(), 0u);  // not an array: no cells, reads as NULLs
  EXPECT_TRUE(page.row(2)[0].isNull());
  EXPECT_EQ(page.row(3).size(), 3u);
  EXPECT_EQ(page.row(3)[2].asInt64(), 3);
  EXPECT_TRUE(page.row(0)[5].isNull());  // past the row's end

  // Only data.rows is a page; "rows" elsewhere and a "rows" that is not an array stay in the
  // document, and a repeated member keeps its last value as the JSON library does.
  ASSERT_TRUE(
      page.parse(R"({"rows": [[1]], "data": {"x": {"rows": [[2]]}, "rows": 5}})", doc, nullptr));
  EXPECT_EQ(page.row_count(), 0u);
  EXPECT_EQ(doc["rows"][0][0].asInt(), 1);
  EXPECT_EQ(doc["data"]["x"]["rows"][0][0].asInt(), 2);
  EXPECT_EQ(doc["data"]["rows"].asInt(), 5);
  ASSERT_TRUE(page.parse(R"({"data": {"rows": [[1], [2]], "rows": [[3]]}})", doc, nullptr));
  ASSERT_EQ(page.row_count(), 1u);
  EXPECT_EQ(page.row(0)[0].asInt64(), 3);
  ASSERT_TRUE(page.parse(R"({"data": {"rows": [[1]]}, "data": "gone"})", doc, nullptr));
  EXPECT_EQ(page.row_count(), 0u);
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
      {R"({"data":{"rows":[["ok", "\u0000\u001f\n"], ["caf)"
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"
       R"("]]}})",
       nullptr, false, false, 0, 0},
      {"{\"data\":{\"rows\":[[\"a\"], [1, \"b\xff\"]]}}", "text that is not valid UTF-8", true,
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
  ASSERT_TRUE(page.parse(R"({"data":{"rows":[[1], []]}})", doc, nullptr));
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
