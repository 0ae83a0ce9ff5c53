// Releases that ride on the connection's next request (Kyvo-Release) against a kyvo-local that
// takes them: loops of one-row statements make no request beyond their own, and stay within
// the service's cursor limit by a wide margin; with the service not taking the header, the
// releases go as DELETE requests of their own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dm/execute_support.h"

using namespace ztest;

namespace {

constexpr int kRounds = 300;  // well over the session's cursor limit below

struct Tally {
  int requests = 0;         // the statements' own (releases not counted)
  int apart = 0;            // releases sent as DELETE requests of their own
  int rode_cursors = 0;     // cursor releases taken from a request's header
  int rode_prepared = 0;    // prepared-statement releases taken from a request's header
  int failed_releases = 0;  // releases the service did not have (404) or could not read
};

class RideFixture : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE t(id INTEGER, name TEXT)");
    db.exec("INSERT INTO t VALUES (1, 'one')");
  }
  void adjust_service(KyvoOptions &options) override {
    options.release_header = takes_header();
    options.extra_args = {"--max-cursors-per-session", "8"};
  }
  virtual bool takes_header() const { return true; }

  Tally tally() const {
    Tally t;
    for (const auto &r : seen()) {
      if (r.target.find("/zdbc/") == std::string::npos) continue;
      if (r.rode) {
        (r.target.find("/cursors/") != std::string::npos ? t.rode_cursors : t.rode_prepared)++;
        if (r.status != 200) ++t.failed_releases;
      } else if (r.method == "DELETE") {
        ++t.apart;
      } else {
        ++t.requests;
      }
    }
    return t;
  }
  // Lines of the driver's log since the mark that tell of a release sent apart.
  int releases_sent_apart_in_driver_log() const {
    const std::string log = driver_log();
    const std::string since = log.size() > log_mark_at_ ? log.substr(log_mark_at_) : "";
    int n = 0;
    const std::string sent_apart = "Releasing http";  // the sender's line for each DELETE
    for (size_t p = since.find(sent_apart); p != std::string::npos;
         p = since.find(sent_apart, p + 1))
      ++n;
    return n;
  }
  void mark_all() {
    mark();
    log_mark_at_ = driver_log().size();
  }

  // One round of each loop an application runs, on its own statement handle.
  struct Loop {
    const char *what;
    int requests_per_round;  // what the round itself needs: execute (and first page)
    bool releases_prepared;  // its rounds also give back prepared statements
    std::function<void(RideFixture &, SQLHSTMT, int)> round;
  };
  static std::vector<Loop> loops() {
    return {
        {"a prepared one-row INSERT executed again and again", 1, false,
         [](RideFixture &f, SQLHSTMT s, int i) {
           static SQLINTEGER id;
           if (i < 0) {
             ASSERT_ODBC_OK(f.prepare(s, "INSERT INTO t VALUES (?, 'x')"), SQL_HANDLE_STMT, s);
             ASSERT_ODBC_OK(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                             &id, 0, nullptr),
                            SQL_HANDLE_STMT, s);
           }
           id = 100 + i;
           ASSERT_ODBC_OK(SQLExecute(s), SQL_HANDLE_STMT, s);
           SQLLEN changed = -1;
           ASSERT_ODBC_OK(SQLRowCount(s, &changed), SQL_HANDLE_STMT, s);
           EXPECT_EQ(changed, 1);
         }},
        {"SELECT 1 through SQLExecDirect, fetched and closed", 2, false,
         [](RideFixture &f, SQLHSTMT s, int) {
           ASSERT_ODBC_OK(f.exec_direct(s, "SELECT 1"), SQL_HANDLE_STMT, s);
           SQLINTEGER v = 0;
           ASSERT_ODBC_OK(SQLBindCol(s, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_HANDLE_STMT, s);
           ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
           EXPECT_EQ(v, 1);
           ASSERT_ODBC_OK(SQLCloseCursor(s), SQL_HANDLE_STMT, s);
         }},
        // More texts than the connection keeps prepared: each new one sends a kept one back.
        {"a different SELECT text each time", 3, true,
         [](RideFixture &f, SQLHSTMT s, int i) {
           const std::string sql = "SELECT " + std::to_string(i + 1000);
           ASSERT_ODBC_OK(f.exec_direct(s, sql), SQL_HANDLE_STMT, s);
           ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
           ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
         }},
    };
  }

 private:
  std::size_t log_mark_at_ = 0;
};

class RidingReleasesTest : public RideFixture {};

TEST_F(RidingReleasesTest, LoopsMakeOnlyTheirOwnRequests) {
  for (const Loop &loop : loops()) {
    SCOPED_TRACE(loop.what);
    SQLHSTMT s = alloc_stmt();
    loop.round(*this, s, -1);  // the first round prepares
    mark_all();
    for (int i = 0; i < kRounds && !HasFatalFailure(); ++i) loop.round(*this, s, i);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(tally().requests, loop.requests_per_round * kRounds) << [&] {
      std::map<std::string, int> n;
      for (const auto &shape : seen_shapes()) ++n[shape];
      std::string out;
      for (const auto &e : n) out += e.first + " x" + std::to_string(e.second) + "\n";
      return out;
    }();
    // Freeing the statement queued a release that rides on the next request: this one.
    SQLHSTMT probe = alloc_stmt();
    ASSERT_ODBC_OK(exec_direct(probe, "SELECT 2"), SQL_HANDLE_STMT, probe);
    SQLFreeHandle(SQL_HANDLE_STMT, probe);
    const Tally t = tally();
    EXPECT_EQ(t.apart, 0) << "releases went as DELETE requests of their own";
    EXPECT_EQ(releases_sent_apart_in_driver_log(), 0);
    // Every cursor of the rounds (and the one before them) is released; none was unknown.
    EXPECT_GE(t.rode_cursors, kRounds);
    EXPECT_EQ(t.failed_releases, 0);
    if (loop.releases_prepared) {
      EXPECT_GE(t.rode_prepared, kRounds - 32);
    }
  }
}

// A request the service did not serve (here a fault answers it) took none of the releases it
// carried: they go as DELETEs, once each, and later releases ride again.
TEST_F(RidingReleasesTest, ReleasesOfARequestNotServedGoAsDeletes) {
  SQLHSTMT s = alloc_stmt();
  auto select_one = [&]() {
    SQLRETURN rc = exec_direct(s, "SELECT 1");
    if (SQL_SUCCEEDED(rc)) {
      EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
      EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
    }
    return rc;
  };
  ASSERT_ODBC_OK(select_one(), SQL_HANDLE_STMT, s);
  mark_all();
  Json::Value rule;
  rule["match"] = "/cursors";
  rule["method"] = "POST";
  rule["action"] = "status";
  rule["status"] = 409;
  rule["count"] = 1;
  inject(rule);
  EXPECT_EQ(select_one(), SQL_ERROR);  // its execute carried the first cursor's release
  constexpr int kAfter = 8;
  for (int i = 0; i < kAfter; ++i) ASSERT_ODBC_OK(select_one(), SQL_HANDLE_STMT, s) << i;
  // Every cursor but the last one's is released by now (a release sent apart may still be on
  // its way: wait for it).
  seen_split(kAfter);
  std::vector<std::string> apart, rode, all;
  for (const auto &r : seen()) {
    if (r.method != "DELETE") continue;
    (r.rode ? rode : apart).push_back(r.target);
    all.push_back(r.target);
    EXPECT_EQ(r.status, 200) << r.target << " was released twice or never existed";
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kAfter));
  ASSERT_FALSE(apart.empty());
  EXPECT_NE(apart[0].find("/cursors/"), std::string::npos);
  EXPECT_EQ(all[0], apart[0]) << "a later release overtook the one that came back";
  // While a release is being sent apart the next ones go apart behind it; then they ride again.
  EXPECT_FALSE(rode.empty());
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A prepare the service refuses for its limit on prepared statements: the kept ones are given
// back (sent at once, as DELETEs) and the prepare is made again, also while releases ride.
class RidingAtThePreparedLimitTest : public RideFixture {
  void adjust_service(KyvoOptions &options) override {
    RideFixture::adjust_service(options);
    options.extra_args.insert(options.extra_args.end(), {"--max-prepared-per-session", "4"});
  }
};

TEST_F(RidingAtThePreparedLimitTest, RefusedRequestsAreRepeatedAfterTheReleases) {
  SQLHSTMT s = alloc_stmt();
  for (int i = 0; i < 40; ++i) {
    const std::string sql = "SELECT " + std::to_string(i) + " FROM t";
    ASSERT_ODBC_OK(exec_direct(s, sql), SQL_HANDLE_STMT, s) << i;
    SQLINTEGER v = -1;
    ASSERT_ODBC_OK(SQLBindCol(s, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << i;
    EXPECT_EQ(v, i);
    ASSERT_ODBC_OK(SQLFreeStmt(s, SQL_CLOSE), SQL_HANDLE_STMT, s);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The same loops against a service that does not take the header: DELETEs as before.
class ReleasesApartTest : public RideFixture {
  bool takes_header() const override { return false; }
};

TEST_F(ReleasesApartTest, LoopsReleaseWithDeletes) {
  const Loop loop = loops().front();
  SQLHSTMT s = alloc_stmt();
  loop.round(*this, s, -1);
  mark_all();
  constexpr int kShort = 20;
  for (int i = 0; i < kShort && !HasFatalFailure(); ++i) loop.round(*this, s, i);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  // The releases go beside the next exchange: wait (bounded) until the service has them.
  SQLHSTMT probe = alloc_stmt();
  ASSERT_ODBC_OK(exec_direct(probe, "SELECT 1"), SQL_HANDLE_STMT, probe);
  SQLFreeHandle(SQL_HANDLE_STMT, probe);
  seen_split(kShort);
  const Tally t = tally();
  EXPECT_GE(t.apart, kShort);
  EXPECT_EQ(t.rode_cursors + t.rode_prepared, 0);
  EXPECT_GT(releases_sent_apart_in_driver_log(), 0);
}

}  // namespace
