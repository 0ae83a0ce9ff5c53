// The rows of a cursor's pages, byte for byte: a result of several pages (each of many
// handovers between the thread stepping the statement and the one writing the JSON), with
// every kind of value, read in different orders of pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database.hpp"
#include "statement.hpp"

namespace {

struct Case {
  const char *sql;   // the value as inserted
  std::string json;  // how a page writes it
};

const std::string kLongText(3000, 'x');

// One list per column of `t`; row k takes case k % size of each.
const std::vector<std::vector<Case>> kColumns = {
    // i integer
    {{"0", "0"},
     {"-9223372036854775808", "-9223372036854775808"},
     {"9223372036854775807", "9223372036854775807"},
     {"null", "null"},
     {"42", "42"}},
    // r double
    {{"0.1", "0.1"},
     {"3.0", "3.0"},
     {"-1e300", "-1e+300"},
     {"1.0 / 3", "0.3333333333333333"},
     {"null", "null"},
     {"2.5e-8", "2.5e-08"}},
    // d decimal(12,4)
    {{"12.5", "12.5"}, {"1", "1"}, {"'12.3400'", "12.34"}, {"null", "null"}},
    // s varchar(40)
    {{"'plain'", "\"plain\""},
     {"'caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80'",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
     {"'q\"b\\'", "\"q\\\"b\\\\\""},
     {"char(9, 10, 13, 8, 12, 1, 31, 127)", "\"\\t\\n\\r\\b\\f\\u0001\\u001F\x7F\""},
     {"cast(x'41ff42c3' as text)",
      "\"A\xEF\xBF\xBD"
      "B\xEF\xBF\xBD\""},
     {"''", "\"\""},
     {"null", "null"}},
    // note text
    {{"replace(hex(zeroblob(1500)), '0', 'x')", "\"" + kLongText + "\""},
     {"'abcdefghij\"klmnopqrstu\\v' || char(10)", "\"abcdefghij\\\"klmnopqrstu\\\\v\\n\""},
     {"null", "null"}},
    // b boolean
    {{"1", "true"}, {"0", "false"}, {"2", "2"}, {"null", "null"}, {"'yes'", "\"yes\""}},
    // day date
    {{"'2021-03-04'", "\"2021-03-04\""}, {"null", "null"}},
    // at timestamp
    {{"'2021-03-04T05:06:07.250'", "\"2021-03-04T05:06:07.250\""},
     {"'1999-12-31 23:59:59'", "\"1999-12-31 23:59:59\""}},
    // raw blob
    {{"x'00ff10'", "\"00FF10\""}, {"x''", "\"\""}, {"null", "null"}, {"zeroblob(3)", "\"000000\""}},
    // n integer
    {{"null", "null"}, {"7", "7"}, {"1.5", "1.5"}, {"'abc'", "\"abc\""}},
};

constexpr long kRows = 3000;

std::string expected_row(long k) {
  std::string row = "[" + std::to_string(k);
  for (const auto &col : kColumns) row += "," + col[static_cast<size_t>(k) % col.size()].json;
  return row + "]";
}

// Rows [start, start + n) of the result, as a page holds them.
std::string expected_rows(long start, long n) {
  std::string out;
  for (long k = start + 1; k <= start + n && k <= kRows; ++k) {
    if (!out.empty()) out += ",";
    out += expected_row(k);
  }
  return out;
}

// Empty when equal, else where the two first differ, with a little of each from there.
std::string first_difference(const std::string &got, const std::string &want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + ": got \"" +
         got.substr(at, 60) + "\", want \"" + want.substr(at, 60) + "\"";
}

TEST(PageRows, EveryKindOfValueIsWrittenTheSameWhateverTheOrderOfPages) {
  std::string error;
  auto db = kyvo::Database::open({{"main", ":memory:"}}, error);
  ASSERT_TRUE(db) << error;
  auto conn = db->connect("test", error);
  ASSERT_TRUE(conn) << error;
  {
    kyvo::DbLock lock(conn->mutex());
    sqlite3 *s = conn->get();
    ASSERT_EQ(sqlite3_exec(s,
                           "create table t (id integer primary key, i integer, r double, d "
                           "decimal(12,4), s varchar(40), note text, b boolean, day date, at "
                           "timestamp, raw blob, n integer); begin;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (long k = 1; k <= kRows; ++k) {
      std::string sql = "insert into t values (" + std::to_string(k);
      for (const auto &col : kColumns) sql += std::string(", ") + col[k % col.size()].sql;
      sql += ")";
      ASSERT_EQ(sqlite3_exec(s, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sql << ": " << sqlite3_errmsg(s);
    }
    ASSERT_EQ(sqlite3_exec(s, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  struct Fetch {
    long start, size;
  };
  const std::vector<std::vector<Fetch>> plans = {
      {{0, 1000}, {1000, 1000}, {2000, 1000}, {3000, 1000}},  // reading on
      {{0, 1}, {1, 257}, {258, 2000}, {2258, 742}},           // pages across the handovers
      {{0, 100}, {1500, 700}, {2999, 10}},                    // jumps forward
      {{0, 1200}, {1200, 300}, {0, 500}, {500, 2600}},        // back to the start, then to the end
      {{0, 5000}},                                            // everything in one page
      {{2000, 100}, {700, 50}, {1990, 20}, {1500, 600}, {10, 5}},  // scrolling back and on
  };
  for (size_t p = 0; p < plans.size(); ++p) {
    std::unique_ptr<kyvo::QueryCursor> cursor;
    {
      kyvo::DbLock lock(conn->mutex());
      sqlite3_stmt *st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(conn->get(), "select * from t order by id", -1, &st, nullptr),
                SQLITE_OK);
      cursor = std::make_unique<kyvo::QueryCursor>(conn->get(), conn->mutex(), kyvo::StmtHandle(st),
                                                   kyvo::ParamSet{}, kyvo::CursorOptions{});
    }
    for (const Fetch &f : plans[p]) {
      const auto page = cursor->fetch(f.start, f.size, std::chrono::seconds(60));
      ASSERT_TRUE(page.error.empty()) << page.error.message;
      const long n = std::max(0L, std::min(f.size, kRows - f.start));
      EXPECT_EQ(page.count, n) << "plan " << p << ", page at " << f.start;
      EXPECT_EQ(first_difference(*page.rows, expected_rows(f.start, n)), "")
          << "plan " << p << ", page at " << f.start;
      if (f.start + f.size >= kRows) {
        EXPECT_EQ(page.total, kRows) << "plan " << p;
      }
    }
  }
}

}  // namespace
