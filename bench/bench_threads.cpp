// Connections of one process at the same time, through the Driver Manager.
//
//   zbench-threads scale   CONNSTR SQL N threads|processes ARRAYSIZE
//       N connections fetch the whole result of SQL at once, each in its own thread of this
//       process or in its own child process; the clock runs from the moment all are connected
//       and released together until the last one has fetched its last row.
//   zbench-threads latency CONNSTR SQL ROUNDS REPS
//       SELECT 1 (execute, fetch, close) on one connection, REPS times idle, REPS times while a
//       second connection of the process fetches SQL over and over, and REPS times while a
//       connection of another process does the same, in turn ROUNDS times.
//
// Each prints one line of key=value pairs on standard output; failures print the ODBC
// diagnostics on standard error and exit 1.
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_diag.h"

namespace {

using zbench::check;
using zbench::fail;

// One environment per process, as applications have.
SQLHENV process_env() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

// A connection and one statement on it.
class Session {
 public:
  explicit Session(const std::string &connstr) {
    check(SQLAllocHandle(SQL_HANDLE_DBC, process_env(), &dbc_), SQL_HANDLE_ENV, process_env(),
          "SQLAllocHandle(DBC)");
    std::vector<SQLCHAR> text(connstr.begin(), connstr.end());
    text.push_back(0);
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    check(SQLDriverConnect(dbc_, nullptr, text.data(), SQL_NTS, out, sizeof out, &out_len,
                           SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "SQLDriverConnect");
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
  }
  ~Session() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Runs sql and fetches every row into character buffers, ARRAYSIZE rows per fetch; returns
  // the number of rows.
  long long fetch_all(const std::string &sql, SQLULEN array_size) {
    SQLULEN fetched = 0;
    check(
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(array_size), 0),
        SQL_HANDLE_STMT, stmt_, "SQL_ATTR_ROW_ARRAY_SIZE");
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    exec(sql);
    SQLSMALLINT ncols = 0;
    check(SQLNumResultCols(stmt_, &ncols), SQL_HANDLE_STMT, stmt_, "SQLNumResultCols");
    constexpr SQLLEN kWidth = 64;
    std::vector<char> data(static_cast<std::size_t>(ncols) * array_size * kWidth);
    std::vector<SQLLEN> ind(static_cast<std::size_t>(ncols) * array_size);
    for (SQLSMALLINT c = 0; c < ncols; ++c) {
      check(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR,
                       &data[static_cast<std::size_t>(c) * array_size * kWidth], kWidth,
                       &ind[static_cast<std::size_t>(c) * array_size]),
            SQL_HANDLE_STMT, stmt_, "SQLBindCol");
    }
    long long rows = 0;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) break;
      check(rc, SQL_HANDLE_STMT, stmt_, "SQLFetch");
      rows += static_cast<long long>(fetched);
    }
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLCloseCursor(stmt_);
    return rows;
  }

  // SELECT 1 as the latency measurement makes it: execute, fetch, close.
  void select_one() {
    exec("SELECT 1");
    check(SQLFetch(stmt_), SQL_HANDLE_STMT, stmt_, "SQLFetch");
    SQLCloseCursor(stmt_);
  }

 private:
  void exec(const std::string &sql) {
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    check(SQLExecDirect(stmt_, text.data(), SQL_NTS), SQL_HANDLE_STMT, stmt_, sql.c_str());
  }

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Releases waiting threads together.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_for(int expected) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return arrived_ >= expected; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

int scale_threads(const std::string &connstr, const std::string &sql, int n, SQLULEN array_size) {
  Gate gate;
  std::vector<long long> rows(static_cast<std::size_t>(n), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      Session s(connstr);
      gate.arrive_and_wait();
      rows[static_cast<std::size_t>(i)] = s.fetch_all(sql, array_size);
    });
  }
  gate.wait_for(n);
  const double t0 = zbench::now_seconds();
  gate.open();
  for (auto &t : threads) t.join();
  const double seconds = zbench::now_seconds() - t0;
  long long total = 0;
  for (long long r : rows) total += r;
  std::printf("mode=threads n=%d rows=%lld seconds=%.4f rows_per_s=%.0f\n", n, total, seconds,
              static_cast<double>(total) / seconds);
  return 0;
}

// Children connect, report ready on one pipe, wait for the parent to close the other, fetch and
// write their row count back.
int scale_processes(const std::string &connstr, const std::string &sql, int n, SQLULEN array_size) {
  int ready[2], go[2], result[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(result) != 0) return 1;
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(go[1]);
      close(ready[0]);
      close(result[0]);
      long long rows = 0;
      {
        Session s(connstr);
        const char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        char dummy;
        while (read(go[0], &dummy, 1) > 0) {
        }
        rows = s.fetch_all(sql, array_size);
      }
      if (write(result[1], &rows, sizeof rows) != sizeof rows) _exit(2);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  close(result[1]);
  for (int got = 0; got < n;) {
    char byte;
    const ssize_t r = read(ready[0], &byte, 1);
    if (r <= 0) {
      std::fprintf(stderr, "zbench-threads: a child failed before it was ready\n");
      return 1;
    }
    ++got;
  }
  const double t0 = zbench::now_seconds();
  close(go[1]);
  long long total = 0;
  for (int i = 0; i < n; ++i) {
    long long rows = 0;
    if (read(result[0], &rows, sizeof rows) != sizeof rows) {
      std::fprintf(stderr, "zbench-threads: a child failed\n");
      return 1;
    }
    total += rows;
  }
  const double seconds = zbench::now_seconds() - t0;
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  if (failed) return 1;
  std::printf("mode=processes n=%d rows=%lld seconds=%.4f rows_per_s=%.0f\n", n, total, seconds,
              static_cast<double>(total) / seconds);
  return 0;
}

double select_one_us(Session &s) {
  const double t0 = zbench::now_seconds();
  s.select_one();
  return (zbench::now_seconds() - t0) * 1e6;
}

// A second connection that fetches sql over and over between start() and stop(): in a thread
// of this process, or in a child process (the same load, without sharing the process).
class Neighbour {
 public:
  virtual ~Neighbour() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class ThreadNeighbour : public Neighbour {
 public:
  ThreadNeighbour(const std::string &connstr, const std::string &sql)
      : session_(connstr), sql_(sql) {}
  ~ThreadNeighbour() override { stop(); }
  void start() override {
    stop_ = false;
    started_ = false;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        started_ = true;
        session_.fetch_all(sql_, 1000);
      }
    });
    while (!started_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  Session session_;
  std::string sql_;
  std::atomic<bool> stop_{false}, started_{false};
  std::thread thread_;
};

// The child fetches while its command pipe holds nothing new: 'g' starts, 's' stops, end of
// file ends it; each command is acknowledged on the other pipe.
class ProcessNeighbour : public Neighbour {
 public:
  ProcessNeighbour(const std::string &connstr, const std::string &sql) {
    int cmd[2], ack[2];
    if (pipe(cmd) != 0 || pipe(ack) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ < 0) std::exit(1);
    if (pid_ == 0) {
      close(cmd[1]);
      close(ack[0]);
      Session s(connstr);
      char c = 'r';
      if (write(ack[1], &c, 1) != 1) _exit(2);
      while (read(cmd[0], &c, 1) == 1) {
        if (c != 'g') continue;
        if (write(ack[1], &c, 1) != 1) _exit(2);
        fcntl(cmd[0], F_SETFL, O_NONBLOCK);
        for (;;) {
          s.fetch_all(sql, 1000);
          if (read(cmd[0], &c, 1) == 1) break;  // 's'
        }
        fcntl(cmd[0], F_SETFL, 0);
        if (write(ack[1], &c, 1) != 1) _exit(2);
      }
      _exit(0);
    }
    close(cmd[0]);
    close(ack[1]);
    cmd_ = cmd[1];
    ack_ = ack[0];
    wait_ack();
  }
  ~ProcessNeighbour() override {
    close(cmd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(ack_);
  }
  void start() override { send('g'); }
  void stop() override { send('s'); }

 private:
  void send(char c) {
    if (write(cmd_, &c, 1) != 1) std::exit(1);
    wait_ack();
  }
  void wait_ack() {
    char c;
    if (read(ack_, &c, 1) != 1) {
      std::fprintf(stderr, "zbench-threads: the neighbour process failed\n");
      std::exit(1);
    }
  }
  pid_t pid_ = -1;
  int cmd_ = -1, ack_ = -1;
};

// Rounds of: REPS idle samples, REPS beside a neighbour thread, REPS beside a neighbour process.
int latency(const std::string &connstr, const std::string &sql, int rounds, int reps) {
  ProcessNeighbour in_other_process(connstr, sql);  // forked before this process uses ODBC
  Session probe(connstr);
  ThreadNeighbour in_this_process(connstr, sql);
  std::vector<double> idle, beside_thread, beside_process;
  for (int i = 0; i < 20; ++i) select_one_us(probe);  // warm up
  auto sample = [&](std::vector<double> &into) {
    for (int i = 0; i < reps; ++i) into.push_back(select_one_us(probe));
  };
  for (int round = 0; round < rounds; ++round) {
    sample(idle);
    for (Neighbour *n : {static_cast<Neighbour *>(&in_this_process),
                         static_cast<Neighbour *>(&in_other_process)}) {
      n->start();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its fetch is under way
      sample(n == &in_this_process ? beside_thread : beside_process);
      n->stop();
    }
  }
  auto mean = [](const std::vector<double> &v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
  };
  const double idle_us = zbench::median(idle);
  const double thread_us = zbench::median(beside_thread);
  const double process_us = zbench::median(beside_process);
  std::printf(
      "idle_us=%.0f busy_us=%.0f ratio=%.2f busy_process_us=%.0f process_ratio=%.2f "
      "idle_p90_us=%.0f busy_p90_us=%.0f busy_process_p90_us=%.0f idle_mean_us=%.0f "
      "busy_mean_us=%.0f busy_process_mean_us=%.0f samples=%zu\n",
      idle_us, thread_us, thread_us / idle_us, process_us, process_us / idle_us,
      zbench::percentile(idle, 0.9), zbench::percentile(beside_thread, 0.9),
      zbench::percentile(beside_process, 0.9), mean(idle), mean(beside_thread),
      mean(beside_process), idle.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "scale" && argc == 7) {
    const int n = std::atoi(argv[4]);
    const SQLULEN array_size = static_cast<SQLULEN>(std::atoi(argv[6]));
    if (std::strcmp(argv[5], "processes") == 0)
      return scale_processes(argv[2], argv[3], n, array_size);
    return scale_threads(argv[2], argv[3], n, array_size);
  }
  if (mode == "latency" && argc == 6) {
    return latency(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  std::fprintf(stderr,
               "usage: zbench-threads scale CONNSTR SQL N threads|processes ARRAYSIZE\n"
               "       zbench-threads latency CONNSTR SQL ROUNDS REPS\n");
  return 2;
}
