// Sixteen threads, each with its own connection, run parameterised queries and fetch their rows
// (bound columns, single rows and blocks) while one thread cancels statements and connections at
// random moments and another allocates and frees handles. Every query returns exactly its rows
// or fails with HY008, nothing hangs, and the TRACE log of the whole run holds no secret.
//
// Cancels arrive only while a call of the worker runs. The Driver Manager clears a statement's
// diagnostics when SQLCancel is called on it, so a cancel that lands just as a cancelled call
// returns (before the worker reads the records) leaves a failed call without records: that
// counts as cancelled too, again only when a cancel was made.
//
// A cancel that reaches a statement between two calls (an open cursor, nothing running) is, for
// the Driver Manager, the close of that cursor: the next fetch then fails with its HY010
// "Function sequence error". That too counts as cancelled, but only after a cancel; HY008 or
// HY010 on a statement nobody cancelled is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/service_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 16;
constexpr int kQueriesPerWorker = 200;
constexpr int kRows = 400;
constexpr auto kTimeBudget = std::chrono::seconds(200);  // every loop also stops by time

struct Worker {
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::mutex slot_mutex;  // held while the statement is freed, and by the canceller
  SQLHSTMT current = SQL_NULL_HSTMT;
  bool in_call = false;                    // a call of the worker is running (slot_mutex)
  std::atomic<int> cancels_on_current{0};  // cancels that reached the current statement
  int ok = 0;
  int canceled = 0;
  std::vector<std::string> failures;
};

// Runs one ODBC call of a worker with cancels allowed.
template <typename Call>
SQLRETURN in_call(Worker &w, Call &&call) {
  {
    std::lock_guard<std::mutex> lock(w.slot_mutex);
    w.in_call = true;
  }
  const SQLRETURN rc = call();
  std::lock_guard<std::mutex> lock(w.slot_mutex);
  w.in_call = false;
  return rc;
}

class ConcurrencyTest : public ztest::ServiceTest {
 protected:
  void seed(ztest::SqliteDb &db) override {
    db.exec("CREATE TABLE IF NOT EXISTS nums(id INTEGER PRIMARY KEY, triple INTEGER, label TEXT)");
    db.exec(zrel::nums_seed_sql(kRows));
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["QueryBatchSize"] = "16";  // several pages per query: more moments to cancel
  }

  // One query of rows lo..hi with its checks; returns "" on the right rows, "HY008" when it
  // was cancelled, or what went wrong.
  std::string run_query(Worker &w, SQLHSTMT stmt, int lo, int hi, SQLULEN array_size) {
    SQLINTEGER p_lo = lo, p_hi = hi;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_lo, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p_hi, 0, nullptr);
    auto failed = [&](const char *what) -> std::string {
      const auto records = ztest::diag_records(SQL_HANDLE_STMT, stmt);
      const bool cancelled = w.cancels_on_current.load() > 0;
      if (cancelled && (records.empty() || records[0].sqlstate == "HY008")) return "HY008";
      if (cancelled && !records.empty() && records[0].sqlstate == "HY010" &&
          records[0].message.find("[Driver Manager]") != std::string::npos)
        return "HY008";
      return std::string(what) + ": " + ztest::diag_text(SQL_HANDLE_STMT, stmt);
    };
    const std::string sql =
        "SELECT id, triple, label, label FROM nums WHERE id BETWEEN ? AND ? ORDER BY id";
    const auto wide_sql = ztest::W(sql);
    SQLRETURN rc =
        in_call(w, [&] { return SQLExecDirectW(stmt, (SQLWCHAR *)wide_sql.c_str(), SQL_NTS); });
    if (!SQL_SUCCEEDED(rc)) return failed("SQLExecDirectW");

    std::vector<SQLINTEGER> ids(array_size);
    std::vector<SQLBIGINT> triples(array_size);
    std::vector<char> labels(array_size * 16);
    std::vector<SQLLEN> ind_id(array_size), ind_triple(array_size), ind_label(array_size);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)array_size, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, ind_id.data());
    SQLBindCol(stmt, 2, SQL_C_SBIGINT, triples.data(), 0, ind_triple.data());
    SQLBindCol(stmt, 3, SQL_C_CHAR, labels.data(), 16, ind_label.data());
    int next = lo;
    for (int guard = 0; guard < kRows + 2; ++guard) {
      rc = in_call(w, [&] {
        return array_size == 1 ? SQLFetch(stmt) : SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
      });
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return failed("fetch");
      for (SQLULEN r = 0; r < fetched; ++r) {
        const std::string want = "row-" + std::to_string(next);
        if (ids[r] != next || triples[r] != 3LL * next || want != &labels[r * 16])
          return "row " + std::to_string(next) + " came back as " + std::to_string(ids[r]) + "/" +
                 std::to_string(triples[r]) + "/" + std::string(&labels[r * 16]);
        ++next;
      }
      // The unbound copy of the label read with SQLGetData: the same value as the bound one.
      if (array_size == 1 && next % 7 == 0) {
        char label[16];
        SQLLEN len = 0;
        rc = in_call(w, [&] { return SQLGetData(stmt, 4, SQL_C_CHAR, label, sizeof label, &len); });
        if (!SQL_SUCCEEDED(rc)) return failed("SQLGetData");
        if (std::string(label) != "row-" + std::to_string(next - 1)) return "SQLGetData differs";
      }
    }
    if (next != hi + 1)
      return "got rows " + std::to_string(lo) + ".." + std::to_string(next - 1) + " of " +
             std::to_string(lo) + ".." + std::to_string(hi);
    return std::string();
  }
};

TEST_F(ConcurrencyTest, QueriesCancelsAndHandleChurnTogether) {
  const auto deadline = Clock::now() + kTimeBudget;
  std::vector<Worker> workers(kWorkers);
  for (auto &w : workers) {
    w.dbc = alloc_dbc();
    ASSERT_ODBC_OK(connect(w.dbc), SQL_HANDLE_DBC, w.dbc);
  }
  std::atomic<int> running{kWorkers};
  std::atomic<long> cancels{0}, churned{0};

  // A watchdog: a deadlock ends the process with a message instead of the test runner's kill.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    const auto limit = Clock::now() + kTimeBudget + std::chrono::seconds(60);
    while (!finished.load() && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished.load()) {
      fprintf(stderr, "deadlock: the concurrency run did not finish in time\n");
      std::abort();
    }
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&, t] {
      Worker &w = workers[t];
      std::mt19937 rng(1000 + t);
      for (int q = 0; q < kQueriesPerWorker && Clock::now() < deadline; ++q) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, w.dbc, &stmt))) {
          w.failures.push_back("SQLAllocHandle: " + ztest::diag_text(SQL_HANDLE_DBC, w.dbc));
          break;
        }
        {
          std::lock_guard<std::mutex> lock(w.slot_mutex);
          w.current = stmt;
          w.cancels_on_current = 0;
        }
        const int lo = 1 + static_cast<int>(rng() % (kRows - 60));
        const int hi = lo + static_cast<int>(rng() % 50);
        const std::string outcome = run_query(w, stmt, lo, hi, (q % 3 == 0) ? 5 : 1);
        if (outcome.empty()) {
          ++w.ok;
        } else if (outcome == "HY008") {
          ++w.canceled;
        } else {
          w.failures.push_back(outcome);
        }
        std::lock_guard<std::mutex> lock(w.slot_mutex);
        w.current = SQL_NULL_HSTMT;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      }
      --running;
    });
  }

  std::thread canceller([&] {
    std::mt19937 rng(7);
    while (running.load() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 8000));
      Worker &w = workers[rng() % kWorkers];
      std::lock_guard<std::mutex> lock(w.slot_mutex);
      if (w.current == SQL_NULL_HSTMT || !w.in_call) continue;
      ++w.cancels_on_current;  // before the call: the statement may see it at once
      if (rng() % 4 == 0) {
        SQLCancelHandle(SQL_HANDLE_DBC, w.dbc);
      } else {
        SQLCancel(w.current);
      }
      ++cancels;
    }
  });

  std::thread churner([&] {
    SQLHDBC own = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &own);
    const bool connected = SQL_SUCCEEDED(connect(own));
    while (running.load() > 0 && Clock::now() < deadline) {
      SQLHDBC spare = SQL_NULL_HDBC;
      if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &spare)))
        SQLFreeHandle(SQL_HANDLE_DBC, spare);
      if (connected) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLHDESC d = SQL_NULL_HDESC;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, own, &s)))
          SQLFreeHandle(SQL_HANDLE_STMT, s);
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DESC, own, &d)))
          SQLFreeHandle(SQL_HANDLE_DESC, d);
      }
      ++churned;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SQLDisconnect(own);
    SQLFreeHandle(SQL_HANDLE_DBC, own);
  });

  for (auto &t : threads) t.join();
  canceller.join();
  churner.join();
  finished = true;
  watchdog.join();

  int ok = 0, canceled = 0;
  for (auto &w : workers) {
    ok += w.ok;
    canceled += w.canceled;
    for (const auto &f : w.failures) ADD_FAILURE() << f;
  }
  std::printf(
      "queries: %d with their rows, %d cancelled (HY008); %ld cancel calls, %ld churn rounds\n", ok,
      canceled, cancels.load(), churned.load());
  EXPECT_EQ(ok + canceled, kWorkers * kQueriesPerWorker) << "the run stopped on its time budget";
  EXPECT_GT(ok, 0);

  // After the storm every connection still works.
  for (auto &w : workers) {
    SQLHSTMT stmt = alloc_stmt(w.dbc);
    EXPECT_EQ(run_query(w, stmt, 10, 20, 1), "");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  const std::string leak = zrel::find_secret(driver_log(), {service->options().password});
  EXPECT_EQ(leak, "") << "the driver log holds " << leak;
}

}  // namespace
