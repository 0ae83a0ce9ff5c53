// 32 client processes against one kyvo-local for a bounded time, inserting rows of their own and
// querying them and a shared table. No operation fails, every inserted row is in the database
// exactly once, and the latency percentiles go to the load results file. The short form runs
// in the main suite; ZODBC_LOAD_SECONDS (default 8) and ZODBC_LOAD_CLIENTS (default 32) give the
// long one, ZODBC_LOAD_RESULTS the results file (default: reliability-load.md in the build tree).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/service_fixture.h"

// POSIX leaves this declaration to the program. It hands the environment of the test on to the
// clients.
extern char **environ;

namespace {

// A variable that is set but empty counts as unset.
int env_int(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

class LoadTest : public ztest::ServiceTest {
 protected:
  void seed(ztest::SqliteDb &db) override {
    db.exec("CREATE TABLE IF NOT EXISTS nums(id INTEGER PRIMARY KEY, triple INTEGER, label TEXT)");
    // The clients ask for ids up to 949, so 1000 rows cover every range.
    db.exec(zrel::nums_seed_sql(1000));
    // No unique key on client and seq: an insert carried out twice leaves two rows, which the
    // counts below reveal, instead of being refused.
    db.exec("CREATE TABLE ledger(client INTEGER NOT NULL, seq INTEGER NOT NULL, payload TEXT)");
    db.exec("CREATE INDEX ledger_client ON ledger(client)");
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    // Smaller than the 50 rows of a range query, so that one needs several pages.
    keys["QueryBatchSize"] = "20";
  }
};

struct Percentiles {
  size_t count = 0;
  long p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// Takes a copy because it sorts. With 10 values p50 is the one at index 5, and p90 and p99 both
// land on index 9. No values give all zeros.
Percentiles percentiles(std::vector<long> v) {
  Percentiles p;
  p.count = v.size();
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  p.p50 = at(0.50);
  p.p90 = at(0.90);
  p.p99 = at(0.99);
  p.max = v.back();
  return p;
}

TEST_F(LoadTest, ThirtyTwoClientsInsertAndQueryWithoutErrorsOrLostRows) {
  const int clients = env_int("ZODBC_LOAD_CLIENTS", 32);
  // The run is capped: asking for 120 seconds gives 55.
  const int seconds = std::min(env_int("ZODBC_LOAD_SECONDS", 8), 55);
  const std::string dir = config().dir();
  std::vector<pid_t> pids;
  for (int k = 0; k < clients; ++k) {
    const std::string n = std::to_string(k);
    // The operation limit is set high so that normally the time ends a client.
    std::vector<std::string> args = {
        ZODBC_LOAD_CLIENT_PATH,  "kyvo",    service->options().user, service->options().password, n,
        std::to_string(seconds), "1000000", dir + "/lat-" + n};
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns. The list has to end with a null pointer.
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Output goes to files, so no client can block on a full pipe while the test waits. The first
    // file is parsed later, the second is quoted in failure messages.
    posix_spawn_file_actions_addopen(&files, 1, (dir + "/out-" + n).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (dir + "/err-" + n).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    pids.push_back(pid);
  }

  // Every client stops by itself after `seconds`; one that does not is killed.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 90);
  // A client that has to be killed keeps -1, which does not read as a normal exit, so the status
  // check below fails for it too.
  std::vector<int> status(clients, -1);
  int left = clients;
  while (left > 0 && std::chrono::steady_clock::now() < limit) {
    for (int k = 0; k < clients; ++k) {
      if (pids[k] <= 0) continue;
      int st = 0;
      // WNOHANG returns 0 for a client still running, so one slow client does not hold up
      // collecting the others.
      if (waitpid(pids[k], &st, WNOHANG) == pids[k]) {
        status[k] = st;
        // Marks the client as collected. Both loops skip such entries, since waitpid and kill give
        // -1 a wider meaning than one process.
        pids[k] = -1;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int k = 0; k < clients; ++k) {
    if (pids[k] > 0) {
      kill(pids[k], SIGKILL);
      waitpid(pids[k], nullptr, 0);
      ADD_FAILURE() << "client " << k << " did not stop by itself";
    }
  }

  std::map<std::string, std::vector<long>> latency;
  long total_inserted = 0;
  for (int k = 0; k < clients; ++k) {
    const std::string n = std::to_string(k);
    const std::string out = zrel::read_file(dir + "/out-" + n);
    // If the summary line is missing or unreadable these stay -1, and the checks on both numbers
    // fail.
    long inserted = -1, errors = -1;
    std::sscanf(out.c_str(), "inserted %ld errors %ld", &inserted, &errors);
    EXPECT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0)
        << "client " << k << ": " << out << zrel::read_file(dir + "/err-" + n);
    EXPECT_EQ(errors, 0) << "client " << k << ": " << zrel::read_file(dir + "/err-" + n);
    EXPECT_GT(inserted, 0) << "client " << k;
    // What the database holds for this client: each number once, none missing.
    const auto row = db().query(
        "SELECT count(*), count(DISTINCT seq), coalesce(max(seq), -1) "
        "FROM ledger WHERE client = " +
        n);
    ASSERT_EQ(row.size(), 1u);
    // With 5 inserts the table must show 5 rows, 5 distinct numbers and a highest of 4. As
    // numbering starts at 0, that leaves only 0 to 4, each once.
    EXPECT_EQ(row[0][0], std::to_string(inserted)) << "client " << k << " rows";
    EXPECT_EQ(row[0][1], std::to_string(inserted)) << "client " << k << " distinct rows";
    EXPECT_EQ(row[0][2], std::to_string(inserted - 1)) << "client " << k << " last row";
    total_inserted += inserted;
    std::istringstream lines(zrel::read_file(dir + "/lat-" + n));
    std::string kind;
    long us = 0;
    while (lines >> kind >> us) {
      latency[kind].push_back(us);
      latency["all"].push_back(us);
    }
  }
  // The checks per client cannot see a row stored under a client number that was never started;
  // the total can.
  EXPECT_EQ(db().scalar("SELECT count(*) FROM ledger"), std::to_string(total_inserted));

  std::ostringstream report;
  report << "### Load: " << clients << " client processes, " << seconds << " s, one kyvo-local\n\n"
         << "| operation | count | per second | p50 ms | p90 ms | p99 ms | max ms |\n"
         << "|---|---|---|---|---|---|---|\n";
  for (const char *kind : {"insert", "count", "range", "all"}) {
    // A kind without any measurement gets an empty list here and a line of zeros.
    const Percentiles p = percentiles(latency[kind]);
    char line[256];
    // The rate divides by the configured duration, not by measured time. Latencies are stored in
    // microseconds and shown in milliseconds.
    std::snprintf(line, sizeof line, "| %s | %zu | %.0f | %.2f | %.2f | %.2f | %.2f |\n", kind,
                  p.count, static_cast<double>(p.count) / seconds, p.p50 / 1000.0, p.p90 / 1000.0,
                  p.p99 / 1000.0, p.max / 1000.0);
    report << line;
  }
  report << "\nRows inserted: " << total_inserted << ", all present exactly once.\n";
  std::printf("%s", report.str().c_str());
  const char *results = std::getenv("ZODBC_LOAD_RESULTS");
  // The temporary stream is closed at the end of this statement, which writes the file out.
  std::ofstream(results != nullptr && *results != '\0'
                    ? results
                    : std::string(ZODBC_BINARY_DIR) + "/reliability-load.md")
      << report.str();

  // By now every client has ended, so none is still running while the log is searched.
  const std::string leak = zrel::find_secret(driver_log(), {service->options().password});
  EXPECT_EQ(leak, "") << "the driver log holds " << leak;
}

}  // namespace
