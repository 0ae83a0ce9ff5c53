// The page request that execution makes and that later fetches repeat: page size from the
// QueryBatchSize setting, the wait bound by the query time-out, the schema asked for once.

#include <gtest/gtest.h>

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

TEST_F(PagesTest, DefaultPagesOf200AskForTheSchemaOnlyFirst) {
  SQLHSTMT s = alloc_stmt();
  mark();
  ASSERT_ODBC_OK(exec_direct(s, "SELECT i FROM n ORDER BY i"), SQL_HANDLE_STMT, s);
  int rows = 0;
  // The guard ends the loop even if SQLFetch keeps succeeding. Reading all 250 rows forces a
  // second page, which starts at 200 and holds the last 50.
  for (int guard = 0; guard < 1000 && SQLFetch(s) == SQL_SUCCESS; ++guard) ++rows;
  EXPECT_EQ(rows, 250);
  const auto pages = page_queries();
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0], "?start=0&size=200&wait=1170000&schema=true");
  EXPECT_EQ(pages[1], "?start=200&size=200&wait=1170000&schema=false");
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

}  // namespace
