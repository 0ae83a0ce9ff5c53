// Calls on different connections of one process run at the same time; calls on one connection
// are serialised by it, whichever threads make them. Through the Driver Manager with the
// driver registered with Threading=0 (as it is for users), and on the driver directly where the
// Driver Manager would itself stand between two threads (freeing a handle in use).
//
// Every wait here is an ordering check with a bounded poll, never a timing threshold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/direct_driver.h"
#include "support/kyvo_local.h"
#include "support/service_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 200;

// The order in which events of several threads happened.
class EventOrder {
 public:
  void mark(const std::string &event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // Position of an event, or -1.
  int position(const std::string &event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return static_cast<int>(i);
    }
    return -1;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto &e : events_) out += e + "; ";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Polls until `done` holds or the bound passes; true when it held.
bool wait_until(const std::function<bool()> &done, std::chrono::seconds bound) {
  const auto limit = Clock::now() + bound;
  while (Clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The one integer of a one-row, one-column result (after SQLExecDirectW succeeded), or an error
// text; closes the cursor.
std::string single_value(SQLHSTMT stmt, SQLBIGINT *value) {
  SQLLEN ind = 0;
  SQLRETURN rc = SQLFetch(stmt);
  if (!SQL_SUCCEEDED(rc)) return "SQLFetch: " + ztest::diag_text(SQL_HANDLE_STMT, stmt);
  rc = SQLGetData(stmt, 1, SQL_C_SBIGINT, value, 0, &ind);
  if (!SQL_SUCCEEDED(rc)) return "SQLGetData: " + ztest::diag_text(SQL_HANDLE_STMT, stmt);
  SQLCloseCursor(stmt);
  return "";
}

std::string run_sql(SQLHSTMT stmt, const std::string &sql) {
  const SQLRETURN rc = SQLExecDirectW(stmt, (SQLWCHAR *)ztest::W(sql).c_str(), SQL_NTS);
  return SQL_SUCCEEDED(rc) ? "" : sql + ": " + ztest::diag_text(SQL_HANDLE_STMT, stmt);
}

// Rows lo..hi of nums, every value checked; "" when right.
std::string query_range(SQLHSTMT stmt, int lo, int hi) {
  std::string err =
      run_sql(stmt, "SELECT id, triple, label FROM nums WHERE id BETWEEN " + std::to_string(lo) +
                        " AND " + std::to_string(hi) + " ORDER BY id");
  if (!err.empty()) return err;
  int next = lo;
  for (int guard = 0; guard <= kRows; ++guard) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return "SQLFetch: " + ztest::diag_text(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLBIGINT triple = 0;
    char label[32] = {0};
    SQLLEN ind = 0;
    SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind);
    SQLGetData(stmt, 2, SQL_C_SBIGINT, &triple, 0, &ind);
    SQLGetData(stmt, 3, SQL_C_CHAR, label, sizeof label, &ind);
    if (id != next || triple != 3LL * next || std::string(label) != "row-" + std::to_string(next))
      return "row " + std::to_string(next) + " came back as " + std::to_string(id) + "/" +
             std::to_string(triple) + "/" + label;
    ++next;
  }
  SQLCloseCursor(stmt);
  if (next != hi + 1) return "rows stopped at " + std::to_string(next);
  return "";
}

class ParallelConnectionsTest : public ztest::ServiceTest {
 protected:
  void seed(ztest::SqliteDb &db) override {
    db.exec("CREATE TABLE IF NOT EXISTS nums(id INTEGER PRIMARY KEY, triple INTEGER, label TEXT)");
    db.exec(zrel::nums_seed_sql(kRows));
  }
  // True once the driver's log shows the entry line of a call whose arguments hold `text`: the
  // call then holds its connection's lock and goes on to the service.
  bool call_entered(const std::string &function, const std::string &text) {
    const std::string log = driver_log();
    for (size_t pos = log.find("Entering " + function); pos != std::string::npos;
         pos = log.find("Entering " + function, pos + 1)) {
      const size_t end = log.find('\n', pos);
      if (log.substr(pos, end - pos).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A runs a query that sleeps 5 s in the service; B, another connection in another thread,
// completes 20 SELECT 1 executions before A's first row arrives.
TEST_F(ParallelConnectionsTest, ASlowQueryDoesNotHoldUpAnotherConnection) {
  SQLHDBC other = alloc_dbc();
  ASSERT_ODBC_OK(connect(other), SQL_HANDLE_DBC, other);
  SQLHSTMT slow = alloc_stmt(dbc);
  SQLHSTMT quick = alloc_stmt(other);
  EventOrder order;

  std::string slow_error;
  SQLBIGINT slept = 0;
  std::thread a([&] {
    slow_error = run_sql(slow, "SELECT sleep(5000) AS slept");
    if (slow_error.empty()) slow_error = single_value(slow, &slept);
    order.mark("A first row");
  });
  ASSERT_TRUE(wait_until([&] { return call_entered("SQLExecDirectW", "sleep(5000)"); },
                         std::chrono::seconds(20)))
      << "A's query never started";

  std::vector<std::string> quick_errors;
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) {
      SQLBIGINT one = 0;
      std::string err = run_sql(quick, "SELECT 1");
      if (err.empty()) err = single_value(quick, &one);
      if (err.empty() && one != 1) err = "SELECT 1 gave " + std::to_string(one);
      if (!err.empty()) quick_errors.push_back(err);
    }
    order.mark("B last result");
  });
  b.join();
  a.join();

  for (const auto &e : quick_errors) ADD_FAILURE() << "B: " << e;
  EXPECT_EQ(slow_error, "");
  EXPECT_EQ(slept, 5000);
  EXPECT_LT(order.position("B last result"), order.position("A first row")) << order.all();
  SQLFreeHandle(SQL_HANDLE_STMT, slow);
  SQLFreeHandle(SQL_HANDLE_STMT, quick);
}

// Two statements of one connection, each used by its own thread: the connection serialises the
// calls and every result is right. (One statement used by two threads at once is tried on the
// driver itself below: with Threading=0 the Driver Manager keeps a handle's own diagnostics
// without a lock, and two threads on one handle can corrupt them inside the Driver Manager.)
TEST_F(ParallelConnectionsTest, StatementsOfOneConnectionFromTwoThreads) {
  std::vector<std::string> errors[2];
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
          errors[t].push_back("SQLAllocHandle: " + ztest::diag_text(SQL_HANDLE_DBC, dbc));
          return;
        }
        for (int q = 0; q < 40; ++q) {
          const int lo = 1 + (q * 7 + t * 31) % (kRows - 30);
          const std::string err = query_range(stmt, lo, lo + 25);
          if (!err.empty()) errors[t].push_back(err);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      });
    }
    for (auto &th : threads) th.join();
  }
  for (const auto &list : errors)
    for (const auto &e : list) ADD_FAILURE() << e;
}

// With the Driver Manager's connection pool on, a connection one thread disconnects goes back to
// the pool and the next thread that connects gets it: the driver's connections move from thread
// to thread, each still serialised and clean.
class PooledConnectionsTest : public ParallelConnectionsTest {
 protected:
  void SetUp() override {
    // Before the first environment of the process: the Driver Manager reads Pooling then.
    ztest::OdbcConfig &config = ztest::odbc_config();
    std::string inst = config.read_file(config.odbcinst_ini_path());
    const std::string key = "UsageCount=1\n";
    inst.insert(inst.find(key), "CPTimeout=120\n");
    std::ofstream(config.odbcinst_ini_path(), std::ios::trunc) << "[ODBC]\nPooling=Yes\n\n" << inst;
    ParallelConnectionsTest::SetUp();
  }
};

TEST_F(PooledConnectionsTest, PooledConnectionsMoveBetweenThreads) {
  constexpr int kThreads = 8, kRounds = 15;
  std::vector<std::string> errors[kThreads];
  // The connects themselves go one at a time: loading the driver for a new connection, unixODBC
  // 2.3.11 sets libltdl's search path with no lock of its own (ThreadSanitizer reports it).
  std::mutex connecting;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        SQLHDBC c = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &c))) {
          errors[t].push_back("SQLAllocHandle(DBC) failed");
          return;
        }
        SQLRETURN rc;
        {
          std::lock_guard<std::mutex> lock(connecting);
          rc = connect(c);
        }
        if (!SQL_SUCCEEDED(rc)) {
          errors[t].push_back("connect: " + ztest::diag_text(SQL_HANDLE_DBC, c));
        } else if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &stmt))) {
          errors[t].push_back("SQLAllocHandle(STMT): " + ztest::diag_text(SQL_HANDLE_DBC, c));
        } else {
          const int lo = 1 + (t * kRounds + r) % (kRows - 20);
          const std::string err = query_range(stmt, lo, lo + 10);
          if (!err.empty()) errors[t].push_back(err);
          SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        SQLDisconnect(c);
        SQLFreeHandle(SQL_HANDLE_DBC, c);
      }
    });
  }
  for (auto &th : threads) th.join();
  for (const auto &list : errors)
    for (const auto &e : list) ADD_FAILURE() << e;
  // Fewer logins than connects: the pool handed connections on (one login per pooled one).
  const int logins = service->request_count("POST", "/api/oauth2/token?");
  std::printf("%d connects, %d logins\n", kThreads * kRounds, logins);
  EXPECT_LT(logins, kThreads * kRounds);
  EXPECT_GT(logins, 0);
}

// On the driver itself: SQLFreeHandle of a statement, or of its connection, while another
// thread is inside a call on the statement waits for that call to end; then the statement is
// freed (later calls see an invalid handle) or the connected connection is refused with HY010.
class FreeWhileInCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ztest::KyvoLocal::available()) GTEST_SKIP() << "kyvo-local is not part of this build";
    service = std::make_unique<ztest::KyvoLocal>();
    service->start();
    ztest::odbc_config().add_dsn("kyvo", {{"ServerName", "127.0.0.1"},
                                          {"ServerPort", std::to_string(service->port())},
                                          {"UseSSL", "false"},
                                          {"LogPath", ztest::odbc_config().log_path()},
                                          {"LogLevel", "INFO"}});
    ASSERT_EQ(ztest::d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(ztest::d_alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const auto connect_w = fn<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                        SQLWCHAR *, SQLSMALLINT)>("SQLConnectW");
    ASSERT_TRUE(SQL_SUCCEEDED(
        connect_w(dbc, (SQLWCHAR *)ztest::W("kyvo").c_str(), SQL_NTS,
                  (SQLWCHAR *)ztest::W(service->options().user).c_str(), SQL_NTS,
                  (SQLWCHAR *)ztest::W(service->options().password).c_str(), SQL_NTS)));
    ASSERT_EQ(ztest::d_alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt) ztest::d_free(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      fn<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc);
      ztest::d_free(SQL_HANDLE_DBC, dbc);
    }
    if (env) ztest::d_free(SQL_HANDLE_ENV, env);
    if (service) service->stop();
  }
  template <typename Fn>
  Fn *fn(const char *name) {
    return ztest::DirectDriver::instance().fn<Fn>(name);
  }
  SQLRETURN exec_direct(SQLHSTMT s, const std::string &sql) {
    return fn<SQLRETURN(SQLHSTMT, SQLWCHAR *, SQLINTEGER)>("SQLExecDirectW")(
        s, (SQLWCHAR *)ztest::W(sql).c_str(), SQL_NTS);
  }
  std::string first_sqlstate(SQLSMALLINT type, SQLHANDLE h) {
    SQLWCHAR state[6] = {0}, msg[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *, SQLWCHAR *,
                 SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagRecW")(type, h, 1, state, &native, msg,
                                                                512, &len);
    std::string out;
    for (int i = 0; i < 5 && state[i]; ++i) out += static_cast<char>(state[i]);
    return out;
  }

  std::unique_ptr<ztest::KyvoLocal> service;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

TEST_F(FreeWhileInCallTest, FreeingAStatementOrItsConnectionWaitsForTheRunningCall) {
  struct Case {
    SQLSMALLINT type;  // what is freed while the statement runs
    SQLRETURN free_rc;
    const char *sqlstate;   // of the refused free
    const char *free_line;  // what the free logs once it holds the connection's lock
  };
  const Case cases[] = {
      // Still connected: refused, nothing freed.
      {SQL_HANDLE_DBC, SQL_ERROR, "HY010", "while still connected"},
      {SQL_HANDLE_STMT, SQL_SUCCESS, "", "odbc_free_stmt:  Deleted statement"},
  };
  const std::string &log_path = ztest::odbc_config().log_path();
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type == SQL_HANDLE_DBC ? "connection" : "statement");
    SQLRETURN exec_rc = SQL_ERROR;
    const std::string sql = "SELECT sleep(800) AS round_" + std::to_string(++round);
    std::thread runner([&] { exec_rc = exec_direct(stmt, sql); });
    ASSERT_TRUE(wait_until(
        [&] { return ztest::odbc_config().read_file(log_path).find(sql) != std::string::npos; },
        std::chrono::seconds(20)));
    const SQLHANDLE target = c.type == SQL_HANDLE_DBC ? static_cast<SQLHANDLE>(dbc) : stmt;
    const SQLRETURN free_rc = ztest::d_free(c.type, target);
    runner.join();

    EXPECT_TRUE(SQL_SUCCEEDED(exec_rc));
    EXPECT_EQ(free_rc, c.free_rc);
    // The call writes its exit line before it lets go of the lock; the free writes its line
    // only once it has the lock: in the log the one comes before the other.
    const std::string log = ztest::odbc_config().read_file(log_path);
    const size_t entered = log.find(sql);
    const size_t left = log.find("Leaving SQLExecDirectW(", entered);
    const size_t freed = log.find(c.free_line, entered);
    ASSERT_NE(left, std::string::npos);
    ASSERT_NE(freed, std::string::npos);
    EXPECT_LT(left, freed) << "the free went ahead of the running call";
    if (c.free_rc == SQL_SUCCESS) {
      EXPECT_EQ(fn<SQLRETURN(SQLHSTMT)>("SQLFetch")(stmt), SQL_INVALID_HANDLE);
      stmt = SQL_NULL_HSTMT;
    } else {
      EXPECT_EQ(first_sqlstate(SQL_HANDLE_DBC, dbc), c.sqlstate);
      fn<SQLRETURN(SQLHSTMT)>("SQLCloseCursor")(stmt);
    }
  }
}

// One statement used by two threads at once (an application error), on the driver itself: the
// calls interleave in any order, each gets a return code, nothing crashes, and the statement
// works as before afterwards.
class OneStatementTwoThreadsTest : public FreeWhileInCallTest {};

TEST_F(OneStatementTwoThreadsTest, CallsInterleaveAndEachGetsAReturnCode) {
  using StmtFn = SQLRETURN(SQLHSTMT);
  auto *fetch = fn<StmtFn>("SQLFetch");
  auto *close_cursor = fn<StmtFn>("SQLCloseCursor");
  auto *fetch_scroll = fn<SQLRETURN(SQLHSTMT, SQLSMALLINT, SQLLEN)>("SQLFetchScroll");
  auto *free_stmt = fn<SQLRETURN(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt");
  std::atomic<int> unexpected{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int q = 0; q < 40; ++q) {
          const SQLRETURN calls[] = {
              exec_direct(stmt, "SELECT 1 AS one, 'x' AS label"),
              fetch(stmt),
              fetch_scroll(stmt, SQL_FETCH_NEXT, 0),
              close_cursor(stmt),
              free_stmt(stmt, t == 0 ? SQL_CLOSE : SQL_UNBIND),
          };
          for (SQLRETURN rc : calls) {
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR &&
                rc != SQL_NO_DATA)
              ++unexpected;
          }
        }
      });
    }
    for (auto &th : threads) th.join();
  }
  EXPECT_EQ(unexpected.load(), 0);
  free_stmt(stmt, SQL_CLOSE);
  ASSERT_TRUE(SQL_SUCCEEDED(exec_direct(stmt, "SELECT 1 AS one")));
  EXPECT_EQ(fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetch(stmt), SQL_NO_DATA);
}

// SQLCopyDesc between descriptors of two connections holds both connections' locks. Two threads
// copying in opposite directions, while a third allocates and frees connections on the same
// environment, all finish: the two locks are always taken in the same order.
TEST(CrossConnectionCopyTest, CopiesInOppositeDirectionsDoNotDeadlock) {
  using CopyDescFn = SQLRETURN(SQLHDESC, SQLHDESC);
  auto copy = ztest::DirectDriver::instance().fn<CopyDescFn>("SQLCopyDesc");
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc[2] = {SQL_NULL_HDBC, SQL_NULL_HDBC};
  SQLHDESC desc[2] = {SQL_NULL_HDESC, SQL_NULL_HDESC};
  ASSERT_EQ(ztest::d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ztest::d_alloc(SQL_HANDLE_DBC, env, &dbc[i]), SQL_SUCCESS);
    ASSERT_EQ(ztest::d_alloc(SQL_HANDLE_DESC, dbc[i], &desc[i]), SQL_SUCCESS);
  }
  // A deadlock ends the process with a message instead of the test runner's kill.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!finished.load() && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!finished.load()) {
      std::fprintf(stderr, "deadlock: the copies did not finish in time\n");
      std::abort();
    }
  });
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if (copy(desc[t], desc[1 - t]) != SQL_SUCCESS) ++failed;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 500; ++i) {
      SQLHDBC spare = SQL_NULL_HDBC;
      if (ztest::d_alloc(SQL_HANDLE_DBC, env, &spare) != SQL_SUCCESS ||
          ztest::d_free(SQL_HANDLE_DBC, spare) != SQL_SUCCESS)
        ++failed;
    }
  });
  for (auto &th : threads) th.join();
  finished = true;
  watchdog.join();
  EXPECT_EQ(failed.load(), 0);
  for (int i = 0; i < 2; ++i) {
    ztest::d_free(SQL_HANDLE_DESC, desc[i]);
    ztest::d_free(SQL_HANDLE_DBC, dbc[i]);
  }
  ztest::d_free(SQL_HANDLE_ENV, env);
}

}  // namespace
