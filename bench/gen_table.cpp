// Writes the benchmark table into a new SQLite file: ROWS rows of ten columns, the same bytes
// for the same arguments on every run (a fixed-seed generator, no clock, no locale).
//
//   zbench-gen FILE [ROWS]      (default 1,000,000 rows)
//
// Table bench_rows:
//   id   BIGINT         10,000,000,000 + row number (needs 64 bits)
//   i32  INTEGER        any 32-bit value
//   dbl  DOUBLE         uniform in [-500000, 500000)
//   amt  DECIMAL(12,2)  a two-decimal amount below 10^10 in magnitude
//   s16  VARCHAR(16)    1 to 16 letters and digits
//   s64  VARCHAR(64)    16 to 64 letters, digits and spaces
//   d    DATE           1970-01-01 .. 2037-12-28
//   ts   DATE_TIME      1970 .. 2037, whole seconds, ISO 8601 with a 'T'
//   flag BOOLEAN        0 or 1
//   ni   INTEGER        NULL in every tenth row (row number divisible by 10), else small
#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// splitmix64: small, fast and the same everywhere.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char kText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789     ";

void random_text(Rng &rng, const char *alphabet, std::size_t alphabet_size, std::size_t min_len,
                 std::size_t max_len, std::string &out) {
  const std::size_t n = min_len + rng.below(max_len - min_len + 1);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = alphabet[rng.below(alphabet_size)];
  // No leading or trailing blanks: the text reads back the same through every driver.
  if (out.front() == ' ') out.front() = 'x';
  if (out.back() == ' ') out.back() = 'y';
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, int &y, unsigned &m, unsigned &d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

struct DbCloser {
  void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};

bool exec(sqlite3 *db, const char *sql) {
  char *err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "zbench-gen: %s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zbench-gen FILE [ROWS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const long long rows = argc == 3 ? std::atoll(argv[2]) : 1000000LL;
  if (rows <= 0 || rows > 100000000LL) {
    std::fprintf(stderr, "zbench-gen: ROWS must be 1 .. 100,000,000\n");
    return 2;
  }
  std::remove(path.c_str());
  sqlite3 *raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
    std::fprintf(stderr, "zbench-gen: cannot create %s\n", path.c_str());
    sqlite3_close(raw);
    return 1;
  }
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (!exec(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=8192;") ||
      !exec(db.get(),
            "CREATE TABLE bench_rows (id BIGINT NOT NULL, i32 INTEGER, dbl DOUBLE, "
            "amt DECIMAL(12,2), s16 VARCHAR(16), s64 VARCHAR(64), d DATE, ts DATE_TIME, "
            "flag BOOLEAN, ni INTEGER)") ||
      !exec(db.get(), "BEGIN")) {
    return 1;
  }
  sqlite3_stmt *raw_stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "INSERT INTO bench_rows VALUES (?,?,?,?,?,?,?,?,?,?)", -1,
                         &raw_stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "zbench-gen: %s\n", sqlite3_errmsg(db.get()));
    return 1;
  }
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> insert(raw_stmt);

  Rng rng{20261222};
  std::string s16, s64;
  char date[16], stamp[32];
  const std::int64_t kDays = 24832;  // 1970-01-01 .. 2037-12-28
  for (long long r = 1; r <= rows; ++r) {
    sqlite3_stmt *st = insert.get();
    sqlite3_bind_int64(st, 1, 10000000000LL + r);
    sqlite3_bind_int(st, 2, static_cast<int>(static_cast<std::uint32_t>(rng.next())));
    sqlite3_bind_double(st, 3,
                        static_cast<double>(rng.next() >> 11) / 9007199254740992.0 * 1e6 - 5e5);
    const std::int64_t cents =
        static_cast<std::int64_t>(rng.below(2000000000000ULL)) - 1000000000000LL + 1;
    sqlite3_bind_double(st, 4, static_cast<double>(cents) / 100.0);
    random_text(rng, kAlnum, sizeof kAlnum - 1, 1, 16, s16);
    random_text(rng, kText, sizeof kText - 1, 16, 64, s64);
    sqlite3_bind_text(st, 5, s16.data(), static_cast<int>(s16.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, s64.data(), static_cast<int>(s64.size()), SQLITE_TRANSIENT);
    int y;
    unsigned m, d;
    civil_from_days(static_cast<std::int64_t>(rng.below(kDays)), y, m, d);
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", y, m, d);
    sqlite3_bind_text(st, 7, date, -1, SQLITE_TRANSIENT);
    const std::uint64_t secs = rng.below(static_cast<std::uint64_t>(kDays) * 86400);
    civil_from_days(static_cast<std::int64_t>(secs / 86400), y, m, d);
    const unsigned sod = static_cast<unsigned>(secs % 86400);
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02u:%02u:%02u", y, m, d, sod / 3600,
                  sod / 60 % 60, sod % 60);
    sqlite3_bind_text(st, 8, stamp, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 9, static_cast<int>(rng.below(2)));
    const std::int64_t small = static_cast<std::int64_t>(rng.below(1000000));
    if (r % 10 == 0) {
      sqlite3_bind_null(st, 10);
    } else {
      sqlite3_bind_int64(st, 10, small);
    }
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "zbench-gen: row %lld: %s\n", r, sqlite3_errmsg(db.get()));
      return 1;
    }
    sqlite3_reset(st);
  }
  insert.reset();
  if (!exec(db.get(), "COMMIT")) return 1;
  std::printf("zbench-gen: %lld rows written to %s\n", rows, path.c_str());
  return 0;
}
