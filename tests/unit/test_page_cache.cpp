// The static cursor's page cache: what a page costs, which pages go when the budget is
// exceeded (the least recently used, never those of the rowset being read) and row look-ups.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "statement/page_cache.h"

using namespace zodbc;

namespace {

// A page of `rows` one-cell rows whose values are 1000 + their result row numbers from
// `start` (the same width for every page, so that pages of ten rows cost the same).
ResultPage page_of(int start, int rows) {
  std::string body = "{\"data\":{\"rows\":[";
  for (int i = 0; i < rows; ++i) body += (i ? ",[" : "[") + std::to_string(1000 + start + i) + "]";
  body += "],\"totalRows\":-1}}";
  ResultPage page;
  Json::Value doc;
  EXPECT_TRUE(page.parse(LargeText(body.data(), body.size()), doc, nullptr));
  return page;
}

int value_at(PageCache &cache, int row) {
  std::size_t index = 0;
  const ResultPage *page = cache.find(row, &index);
  if (page == nullptr) return -1;
  return static_cast<int>(page->row(index)[0].asInt64()) - 1000;
}

TEST(PageCache, KeepsTheBudgetDroppingTheLeastRecentlyUsedButNeverTheRowsetsPages) {
  const std::size_t cost = PageCache::page_cost(page_of(0, 10));
  PageCache cache;
  cache.set_budget(2 * cost);  // two pages of ten rows
  for (int start : {0, 10, 20}) {
    ResultPage p = page_of(start, 10);
    cache.keep(start, p, -1, -1);
    EXPECT_EQ(p.row_count(), 0u);  // taken over
  }
  EXPECT_EQ(cache.pages_held(), 2u);
  EXPECT_LE(cache.bytes_held(), cache.budget());
  EXPECT_EQ(value_at(cache, 5), -1);  // the oldest went
  EXPECT_EQ(value_at(cache, 15), 15);
  EXPECT_EQ(value_at(cache, 29), 29);

  // 15 was used after 29's page was added: 20's page is now the least recently used one, but
  // it holds rows of the rowset being read, so 10's goes instead, and the budget gives way
  // rather than drop a row of that rowset.
  value_at(cache, 15);
  ResultPage p = page_of(30, 10);
  cache.keep(30, p, 25, 35);
  EXPECT_EQ(value_at(cache, 15), -1);
  EXPECT_EQ(value_at(cache, 25), 25);
  EXPECT_EQ(value_at(cache, 35), 35);
  p = page_of(40, 10);
  cache.keep(40, p, 20, 50);
  EXPECT_EQ(cache.pages_held(), 3u);
  cache.trim(40, 41);
  EXPECT_EQ(cache.pages_held(), 2u);
  EXPECT_EQ(value_at(cache, 40), 40);

  // A budget of nothing keeps only the pinned pages; empty pages are never kept.
  cache.set_budget(0);
  cache.trim(-1, -1);
  EXPECT_EQ(cache.pages_held(), 0u);
  EXPECT_EQ(cache.bytes_held(), 0u);
  ResultPage empty = page_of(50, 0);
  cache.keep(50, empty, -1, -1);
  EXPECT_EQ(cache.pages_held(), 0u);
}

}  // namespace
