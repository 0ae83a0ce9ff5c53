// The page request that execution makes and that later fetches repeat: page size from the
// QueryBatchSize setting (without one, pages that grow as a result is read), the wait bound by
// the query time-out, the schema asked for once.

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

// Fills a 250-row table and checks the query string of the page requests that a statement sends.
// Each test calls mark() just before executing, then page_queries() picks the paging URLs out of
// sent() and keeps them in order. LargeBatchPagesTest reuses the same table and changes only the
// DSN key.
class PagesTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE n(i INTEGER)");
    db.exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 250) "
        "INSERT INTO n SELECT x FROM c");
  }
  std::vector<std::string> page_queries() const {
    std::vector<std::string> out;
    for (const auto &r : sent()) {
      const size_t q = r.url.find("?start=");
      // Cutting at "?start=" drops the path, so the tests can compare whole strings.
      if (q != std::string::npos && r.url.find("&size=") != std::string::npos)
        out.push_back(r.url.substr(q));
    }
    return out;
  }
};

TEST_F(PagesTest, DefaultFirstPageOf200AsksForTheSchemaOnlyFirst) {
  SQLHSTMT s = alloc_stmt();
  mark();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM n ORDER BY i"), SQL_HANDLE_STMT, s);
  int rows = 0;
  for (int guard = 0; guard < 1000 && SQLFetch(s) == SQL_SUCCESS; ++guard) ++rows;
  EXPECT_EQ(rows, 250);
  const auto pages = page_queries();
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0], "?start=0&size=200&wait=1170000&schema=true");
  EXPECT_EQ(pages[1], "?start=200&size=800&wait=1170000&schema=false");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(PagesTest, QueryTimeoutBoundsTheWait) {
  SQLHSTMT s = alloc_stmt();
  // Set before executing, because execution itself sends the first page request; 30 seconds become
  // wait=30000.
  ASSERT_ODBC_OK(SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)30, 0), SQL_HANDLE_STMT, s);
  mark();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM n"), SQL_HANDLE_STMT, s);
  const auto pages = page_queries();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], "?start=0&size=200&wait=30000&schema=true");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

class LargeBatchPagesTest : public PagesTest {
 protected:
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "60000";
  }
};

TEST_F(LargeBatchPagesTest, PageSizeIsCappedAt50000) {
  SQLHSTMT s = alloc_stmt();
  mark();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM n"), SQL_HANDLE_STMT, s);
  const auto pages = page_queries();
  // No SQLFetch is called, so this one request comes from execution alone.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], "?start=0&size=50000&wait=1170000&schema=true");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Page requests as the service saw them: (start, size) in order.
std::vector<std::pair<long, long>> page_requests(const std::vector<SeenRequest> &seen) {
  std::vector<std::pair<long, long>> out;
  for (const SeenRequest &r : seen) {
    long start = 0, size = 0;
    const size_t q = r.target.find("?start=");
    if (q != std::string::npos &&
        std::sscanf(r.target.c_str() + q, "?start=%ld&size=%ld", &start, &size) == 2)
      out.emplace_back(start, size);
  }
  return out;
}

// Reads the whole result of sql and returns the page requests it made.
template <typename Fixture>
std::vector<std::pair<long, long>> read_all(Fixture &t, const std::string &sql, long expect_rows) {
  SQLHSTMT s = t.alloc_stmt();
  t.mark();
  EXPECT_EQ(t.exec_direct(s, sql), SQL_SUCCESS);
  long rows = 0;
  for (long guard = 0; guard < expect_rows + 10 && SQLFetch(s) == SQL_SUCCESS; ++guard) ++rows;
  EXPECT_EQ(rows, expect_rows);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return page_requests(t.seen());
}

// 60,000 narrow rows and 5,000 rows of about 2 kB each.
class GrowingPagesTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE n(i INTEGER)");
    db.exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 60000) "
        "INSERT INTO n SELECT x FROM c");
    db.exec("CREATE TABLE wide(i INTEGER, t VARCHAR(2000))");
    db.exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
        "INSERT INTO wide SELECT x, printf('%.2000c', 'w') FROM c");
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    if (!batch_key.empty()) keys["QueryBatchSize"] = batch_key;
  }

 public:
  using ExecFixture::alloc_stmt;
  using ExecFixture::exec_direct;
  using ExecFixture::mark;
  using ExecFixture::seen;
  std::string batch_key;  // empty: the key is not set
};

// Without a page size, pages grow fourfold from 200 rows up to the 50,000-row limit; each
// starts where the last one ended, so every row arrives once.
class GrowingPagesByKeyTest : public GrowingPagesTest,
                              public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    batch_key = GetParam();
    GrowingPagesTest::SetUp();
  }
};

TEST_P(GrowingPagesByKeyTest, PagesGrowUpToTheRowLimit) {
  const auto pages = read_all(*this, "SELECT i FROM n ORDER BY i", 60000);
  const std::vector<std::pair<long, long>> expected = {
      {0, 200}, {200, 800}, {1000, 3200}, {4200, 12800}, {17000, 50000}};
  EXPECT_EQ(pages, expected);
}

INSTANTIATE_TEST_SUITE_P(UnsetOrZero, GrowingPagesByKeyTest, ::testing::Values("", "0"));

// Wide rows: growth stops where a page's text would pass the byte budget (4 MB: about 2,000
// rows of 2 kB), and later pages keep that size.
TEST_F(GrowingPagesTest, WideRowsStopGrowingAtTheByteBudget) {
  const auto pages = read_all(*this, "SELECT i, t FROM wide ORDER BY i", 5000);
  ASSERT_GE(pages.size(), 4u);
  EXPECT_EQ(pages[0], std::make_pair(0L, 200L));
  EXPECT_EQ(pages[1], std::make_pair(200L, 800L));
  for (size_t i = 2; i < pages.size(); ++i) {
    EXPECT_GT(pages[i].second, 1500) << "page " << i;
    EXPECT_LE(pages[i].second * 2000, 4L * 1024 * 1024) << "page " << i;
    EXPECT_EQ(pages[i].first, pages[i - 1].first + pages[i - 1].second) << "page " << i;
  }
}

// A new result starts from a small page again.
TEST_F(GrowingPagesTest, EachResultStartsSmallAgain) {
  const auto first = read_all(*this, "SELECT i FROM n WHERE i <= 5000", 5000);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].second, 200);
  const auto second = read_all(*this, "SELECT i FROM n WHERE i <= 300", 300);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], std::make_pair(0L, 200L));
  EXPECT_EQ(second[1], std::make_pair(200L, 800L));
}

class FixedPagesTest : public GrowingPagesTest {
 protected:
  void SetUp() override {
    batch_key = "1500";
    GrowingPagesTest::SetUp();
  }
};

TEST_F(FixedPagesTest, ExplicitSizeKeepsFixedPages) {
  const auto pages = read_all(*this, "SELECT i FROM n WHERE i <= 6000", 6000);
  const std::vector<std::pair<long, long>> expected = {
      {0, 1500}, {1500, 1500}, {3000, 1500}, {4500, 1500}};
  EXPECT_EQ(pages, expected);
}

}  // namespace
