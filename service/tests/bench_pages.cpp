// Measures how fast kyvo-local writes pages: 50,000 rows of 10 mixed columns, written
// by the cursor's page writer, compared with merely copying the same bytes and with
// stepping the same rows through SQLite without writing them; then the same pages
// fetched over HTTP on loopback, 1,000,000 rows in all.
//
//   kyvo-local-bench [rows-per-page] [pages]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "auth.hpp"
#include "database.hpp"
#include "http_server.hpp"
#include "statement.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in fractional seconds, from the monotonic clock, so that a change of the wall clock
// during a run cannot distort a result.
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU time of the whole process: on a loaded machine a steadier measure of the work done
// than the time on the clock (the page writer runs on the cursor's thread while this one
// waits).
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

const char *kCreate =
    "create table bench (id integer primary key, qty integer, price double, amount decimal(12,4), "
    "name varchar(40), note text, flag boolean, day date, at timestamp, maybe integer)";

// A recursive query counts x up to `rows` (rows = 3 gives 1, 2, 3) and derives every column from
// it, so each run measures the same data. The note holds quotes and a two-byte UTF-8 character,
// which JSON output has to treat specially, and `maybe` is null in every third row.
void fill(sqlite3 *db, long rows) {
  sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
  const std::string sql =
      "insert into bench select x, x % 1000, x * 0.25, x / 7.0, 'customer ' || x, "
      "'a note with \"quotes\" and caf\xC3\xA9 ' || (x % 97), x % 2, '2021-03-04', "
      "'2021-03-04T05:06:07.250', case when x % 3 = 0 then null else x end from (with recursive "
      "c(x) as (select 1 union all select x + 1 from c where x < " +
      std::to_string(rows) + ") select x from c)";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  const long page_rows = argc > 1 ? std::atol(argv[1]) : 50000;
  const long pages = argc > 2 ? std::atol(argv[2]) : 20;
  std::string error;
  auto db = kyvo::Database::open({{"main", ":memory:"}}, error);
  if (!db) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto conn = db->connect("bench", error);
  fill(conn->get(), page_rows);

  // 1. SQLite stepping alone (the floor for any writer).
  double step_s = 1e9, step_cpu = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(conn->get(), "select * from bench", -1, &st, nullptr);
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    long n = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < 10; ++c) n += sqlite3_column_type(st, c);
    step_s = std::min(step_s, seconds_since(t0));
    step_cpu = std::min(step_cpu, cpu_seconds() - c0);
    sqlite3_finalize(st);
    if (n == 0) return 1;
  }

  // 2. The page writer: a cursor producing one page of JSON rows.
  double write_s = 1e9, write_cpu = 1e9;
  size_t page_bytes = 0;
  std::string copy_of;
  for (int rep = 0; rep < 5; ++rep) {
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(conn->get(), "select * from bench", -1, &st, nullptr);
    kyvo::QueryCursor cursor(conn->get(), conn->mutex(), kyvo::StmtHandle(st), {}, {});
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    auto page = cursor.fetch(0, page_rows, std::chrono::seconds(60));
    write_s = std::min(write_s, seconds_since(t0));
    write_cpu = std::min(write_cpu, cpu_seconds() - c0);
    page_bytes = page.rows->size();
    copy_of = *page.rows;
  }

  // 3. Copying the same bytes.
  double copy_s = 1e9;
  std::string dst(copy_of.size(), '\0');
  for (int rep = 0; rep < 20; ++rep) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), copy_of.data(), copy_of.size());
    copy_s = std::min(copy_s, seconds_since(t0));
    if (dst[rep % dst.size()] != copy_of[rep % dst.size()]) return 1;
  }

  std::printf("page of %ld rows x 10 columns: %zu bytes of JSON\n", page_rows, page_bytes);
  std::printf("  sqlite3_step only : %8.2f ms                (CPU %6.2f ms)\n", step_s * 1e3,
              step_cpu * 1e3);
  std::printf(
      "  page writer       : %8.2f ms  %8.1f MB/s (CPU %6.2f ms, %6.1f MB/s of CPU; "
      "stepping included)\n",
      write_s * 1e3, page_bytes / write_s / 1e6, write_cpu * 1e3, page_bytes / write_cpu / 1e6);
  std::printf("  memcpy same bytes : %8.2f ms  %8.1f MB/s\n", copy_s * 1e3,
              page_bytes / copy_s / 1e6);

  // 4. Over HTTP on loopback: `pages` pages of the same rows, read by a client.
  kyvo::Options opts;
  opts.users = {};
  opts.max_page_rows = page_rows;
  kyvo::UserStore users;
  users.add_entry("bench:bench-pw", error);
  auto db2 = kyvo::Database::open({{"main", ":memory:"}}, error);
  {
    auto fill_conn = db2->connect("bench", error);
    fill(fill_conn->get(), page_rows * pages);
  }
  kyvo::Service service(opts, std::move(db2), std::move(users));
  if (!service.bind(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::thread server([&] { service.run(); });
  httplib::Client cli(service.url());
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(120);
  auto r = cli.Post("/api/oauth2/token?api=connect",
                    "{\"username\":\"bench\",\"password\":\"bench-pw\"}", "application/json");
  const std::string token = r->body.substr(r->body.find(":\"") + 2, 64);
  httplib::Headers h = {{"Authorization", "Bearer " + token}};
  cli.Post("/api/connect/v1/zdbc/prepared", h, "{\"command\":\"select * from bench;\"}",
           "application/json");
  cli.Post("/api/connect/v1/zdbc/prepared/1/cursors", h, "{}", "application/json");
  size_t total_bytes = 0;
  const auto t0 = Clock::now();
  for (long p = 0; p < pages; ++p) {
    const std::string path =
        "/api/connect/v1/zdbc/prepared/1/cursors/2?start=" + std::to_string(p * page_rows) +
        "&size=" + std::to_string(page_rows) +
        "&wait=1170000&schema=" + (p == 0 ? "true" : "false");
    auto page = cli.Get(path.c_str(), h);
    if (!page || page->status != 200) {
      std::fprintf(stderr, "page %ld failed\n", p);
      break;
    }
    total_bytes += page->body.size();
  }
  const double http_s = seconds_since(t0);
  std::printf("over HTTP: %ld pages, %ld rows, %zu bytes in %.2f s: %.0f rows/s, %.1f MB/s\n",
              pages, page_rows * pages, total_bytes, http_s, page_rows * pages / http_s,
              total_bytes / http_s / 1e6);
  service.stop();
  server.join();
  return 0;
}
