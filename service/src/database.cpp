#include "database.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "odbc_functions.hpp"

namespace kyvo {
namespace {

thread_local const std::atomic<bool> *tl_cancel = nullptr;
thread_local bool tl_vacuum = false;
std::atomic<bool> g_interrupt{false};
std::atomic<uint64_t> g_schema_generation{0};

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
thread_local std::chrono::steady_clock::time_point tl_deadline = kNoDeadline;

bool canceled() {
  return g_interrupt.load() || (tl_cancel && tl_cancel->load()) ||
         (tl_deadline != kNoDeadline && std::chrono::steady_clock::now() >= tl_deadline);
}

// A non-zero result makes SQLite end the statement with SQLITE_INTERRUPT. SQLite calls this on the
// thread that steps the statement, which is why a thread-local flag reaches it.
int progress_handler(void *) {
  return canceled() ? 1 : 0;
}

// Longest sleep one call may ask for, so a typo cannot park a worker for days.
constexpr int64_t kMaxSleepMs = 3600 * 1000;
// How long a statement waits for another session's lock before it fails as busy (40001).
// Writers of one file take turns, and SQLite's busy handler is not fair to them: on a loaded
// host a writer among a few dozen has been seen waiting over 5 s for its turn, which is normal
// traffic for a shared service, not a conflict to report.
constexpr int kBusyTimeoutMs = 20000;

thread_local std::chrono::steady_clock::time_point tl_busy_since;

// Waits for another session's lock in short slices, so that a cancel, the statement time limit
// or the service's stop ends the wait at once rather than after the whole busy time-out.
int busy_wait(void *, int count) {
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) tl_busy_since = now;
  if (canceled() || now - tl_busy_since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
  return 1;
}

void fn_sleep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  int64_t ms = sqlite3_value_int64(argv[0]);
  // Negative values become 0, and so do NULL and non-numeric text, which sqlite3_value_int64 reads
  // as 0. The clamped value is also the function's result.
  ms = std::clamp<int64_t>(ms, 0, kMaxSleepMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Sleep in slices so that deleting the cursor or stopping the service ends it.
  while (std::chrono::steady_clock::now() < until) {
    if (canceled()) {
      sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
      return;
    }
    // The last slice is cut to what is left: a 12 ms sleep waits about 5, 5 and 2 ms.
    const auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
  }
  sqlite3_result_int64(ctx, ms);
}

void fn_case(sqlite3_context *ctx, int, sqlite3_value **argv, bool upper) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text call has to come before the byte count, since it may convert the value and so change
  // its length.
  const auto p = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  std::string s(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  for (auto &c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass through unchanged, so the
    // length stays the same.
    if (u < 0x80) c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, as s is gone once this function returns.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Character length taken from the lead byte: 0xC3 gives 2, 0xE2 gives 3. A stray continuation byte
// counts as 1, so a scan still moves forward.
size_t utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// LIKE with SQLite's case rules (ASCII case-insensitive) but with backslash as the
// escape character when no ESCAPE clause is given, as ODBC search patterns expect.
bool like_match(const char *p, const char *pe, const char *s, const char *se) {
  // The pattern just after the latest % and the point in the value up to which that % reaches.
  // Going back to the latest one is enough. For a%c on abcc, the first c matches but input is left
  // over, so the % grows by a byte and the second c then matches.
  const char *star_p = nullptr, *star_s = nullptr;
  auto fold = [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; };
  while (s < se) {
    if (p < pe && *p == '%') {
      star_p = ++p;
      star_s = s;
      continue;
    }
    if (p < pe && *p == '_') {
      ++p;
      // An underscore takes one whole character, capped at the end of the value in case its last
      // character is cut short.
      s += std::min<size_t>(utf8_len(static_cast<unsigned char>(*s)), se - s);
      continue;
    }
    if (p < pe) {
      const char *lit = p;
      // A backslash at the very end of the pattern has nothing to escape and is compared as
      // itself.
      if (*lit == '\\' && lit + 1 < pe) ++lit;
      const size_t n = utf8_len(static_cast<unsigned char>(*lit));
      if (static_cast<size_t>(se - s) >= n && static_cast<size_t>(pe - lit) >= n &&
          (n == 1 ? fold(static_cast<unsigned char>(*lit)) == fold(static_cast<unsigned char>(*s))
                  : std::memcmp(lit, s, n) == 0)) {
        p = lit + n;
        s += n;
        continue;
      }
    }
    if (!star_p) return false;
    p = star_p;
    // Let the % swallow one more byte, then try the rest of the pattern again from there.
    s = ++star_s;
    if (star_s > se) return false;
  }
  while (p < pe && *p == '%') ++p;
  // The value is used up and trailing % signs are skipped, so pattern text that still remains
  // means no match.
  return p == pe;
}

void fn_like(sqlite3_context *ctx, int, sqlite3_value **argv) {
  // like(pattern, value) is what "value LIKE pattern" calls.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto p = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  const int pn = sqlite3_value_bytes(argv[0]);
  auto s = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
  const int sn = sqlite3_value_bytes(argv[1]);
  sqlite3_result_int(ctx, like_match(p, p + pn, s, s + sn) ? 1 : 0);
}

// Pragmas a session may run. Everything else is refused: most pragmas change the file,
// the process or other sessions (heap limits, locking and journal modes, page sizes,
// cache and mmap sizes, synchronous, writable_schema, file locations).
struct AllowedPragma {
  const char *name;
  bool may_set;  // false: only reading is allowed
};
constexpr AllowedPragma kAllowedPragmas[] = {
    // Introspection (the SHOW commands use several of these).
    {"table_info", true},
    {"table_xinfo", true},
    {"table_list", true},
    {"index_list", true},
    {"index_info", true},
    {"index_xinfo", true},
    {"foreign_key_list", true},
    {"foreign_key_check", true},
    {"database_list", false},
    {"collation_list", false},
    {"function_list", false},
    {"module_list", false},
    {"pragma_list", false},
    {"compile_options", false},
    {"integrity_check", true},
    {"quick_check", true},
    {"encoding", false},
    {"page_count", false},
    {"page_size", false},
    {"freelist_count", false},
    {"data_version", false},
    {"schema_version", false},
    // Settings of the session's own connection, and the file's application fields.
    {"foreign_keys", true},
    {"defer_foreign_keys", true},
    {"recursive_triggers", true},
    {"case_sensitive_like", true},
    {"query_only", true},
    {"automatic_index", true},
    {"user_version", true},
    {"application_id", true},
    {"optimize", true},
};

// Functions no session may call. fts3_tokenizer() hands out the address of a tokenizer
// module (one argument) and registers a module at an address given as a blob (two
// arguments): a pointer leak, and a jump to any address once a table uses the module.
// A bound parameter passes SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, so the name itself is
// refused, whatever the form of its arguments.
constexpr const char *kRefusedFunctions[] = {"fts3_tokenizer", "load_extension"};

// Columns that would show where the server keeps its files: read as NULL. (The statement
// form PRAGMA database_list is refused before it reaches SQLite.)
struct HiddenColumn {
  const char *table;
  const char *column;
};
constexpr HiddenColumn kHiddenColumns[] = {{"pragma_database_list", "file"}};

// Keeps SQL inside the configured schemas and away from settings that reach beyond the
// session: no ATTACH of other files, only the pragmas above, none of the refused
// functions, no server paths.
int authorizer(void *, int action, const char *a, const char *b, const char *, const char *) {
  // VACUUM rebuilds a schema through a temporary database it attaches without a name.
  if (action == SQLITE_ATTACH) return tl_vacuum && a && *a == 0 ? SQLITE_OK : SQLITE_DENY;
  if (action == SQLITE_DETACH) return tl_vacuum ? SQLITE_OK : SQLITE_DENY;
  if (action == SQLITE_FUNCTION) {  // b: the function's name
    for (const char *f : kRefusedFunctions)
      if (b && sqlite3_stricmp(b, f) == 0) return SQLITE_DENY;
    return SQLITE_OK;
  }
  if (action == SQLITE_READ) {  // a: table, b: column
    for (const HiddenColumn &h : kHiddenColumns)
      if (a && b && sqlite3_stricmp(a, h.table) == 0 && sqlite3_stricmp(b, h.column) == 0)
        return SQLITE_IGNORE;
    return SQLITE_OK;
  }
  if (action == SQLITE_PRAGMA) {
    if (a == nullptr) return SQLITE_DENY;
    for (const AllowedPragma &p : kAllowedPragmas)
      if (sqlite3_stricmp(a, p.name) == 0)
        return b == nullptr || p.may_set ? SQLITE_OK : SQLITE_DENY;
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Names that pass go into quoted SQL and scratch file names without escaping, so this character
// set keeps both well formed. sales_2 passes, 2sales does not.
bool is_identifier(const std::string &s) {
  if (s.empty() || s.size() > 64) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

int exec(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace

// Keeping the earlier flag lets scopes nest. They must end in reverse order on the thread that
// made them, as local objects do.
CancelScope::CancelScope(const std::atomic<bool> *flag) : previous_(tl_cancel) {
  tl_cancel = flag;
}
CancelScope::~CancelScope() {
  tl_cancel = previous_;
}

DeadlineScope::DeadlineScope(std::chrono::steady_clock::time_point deadline)
    : previous_(tl_deadline) {
  tl_deadline = std::min(deadline, previous_);
}
DeadlineScope::~DeadlineScope() {
  tl_deadline = previous_;
}

bool deadline_passed() {
  return tl_deadline != kNoDeadline && std::chrono::steady_clock::now() >= tl_deadline;
}

VacuumScope::VacuumScope(bool on) : previous_(tl_vacuum) {
  tl_vacuum = on;
}
VacuumScope::~VacuumScope() {
  tl_vacuum = previous_;
}

void note_schema_change() {
  ++g_schema_generation;
}

void DbConnection::sync_schema() {
  const uint64_t now = g_schema_generation.load();
  if (now == schema_seen_) return;
  // Each schema's cookie is checked as the statement starts; a changed one makes SQLite
  // drop that schema and read it again.
  sqlite3_exec(db_, schema_probe_.c_str(), nullptr, nullptr, nullptr);
  schema_seen_ = now;
}

void request_global_interrupt() {
  g_interrupt = true;
}

// The v2 close accepts statements that are not finalized yet; SQLite then frees the connection
// with the last of them.
DbConnection::~DbConnection() {
  if (db_) sqlite3_close_v2(db_);
}

Database::~Database() {
  if (temp_dir_.empty()) return;
  std::error_code ec;
  // The error code overload is used so that a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(temp_dir_, ec);
}

std::unique_ptr<Database> Database::open(const std::vector<SchemaSpec> &schemas,
                                         std::string &error) {
  std::unique_ptr<Database> d(new Database);
  d->schemas_ = schemas;
  if (d->schemas_.empty()) d->schemas_.push_back({"main", ":memory:"});
  for (size_t i = 0; i < d->schemas_.size(); ++i) {
    const auto &s = d->schemas_[i];
    if (!is_identifier(s.name)) {
      error = "schema name '" + s.name + "' is not an identifier ([A-Za-z_][A-Za-z0-9_]*)";
      return nullptr;
    }
    for (size_t j = 0; j < i; ++j)
      if (sqlite3_stricmp(d->schemas_[j].name.c_str(), s.name.c_str()) == 0) {
        error = "schema '" + s.name + "' is given twice";
        return nullptr;
      }
    if (sqlite3_stricmp(s.name.c_str(), "temp") == 0 ||
        (i > 0 && sqlite3_stricmp(s.name.c_str(), "main") == 0)) {
      error = "schema name '" + s.name + "' is reserved";
      return nullptr;
    }
    if (s.file.empty()) {
      error = "schema '" + s.name + "' has no file";
      return nullptr;
    }
    Resolved r{s.name, s.file, false};
    if (s.file == ":memory:") {
      // A file in a private directory that lives as long as the process, rather than
      // SQLite's own in-memory databases: every session must see the same data, and
      // only WAL lets one session write while another has a cursor open.
      if (d->temp_dir_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kyvo-local-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
          error = "cannot create a directory for the in-memory schemas";
          return nullptr;
        }
        d->temp_dir_ = tmpl;
      }
      r.uri = d->temp_dir_ + "/" + s.name + ".db";
      r.scratch = true;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(
        r.uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      error = "cannot open schema '" + s.name + "' (" + s.file +
              "): " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return nullptr;
    }
    // WAL: readers then do not block the writer of another session.
    sqlite3_busy_handler(db, busy_wait, nullptr);
    if (exec(db, "PRAGMA journal_mode=WAL") != SQLITE_OK ||
        exec(db, "SELECT count(*) FROM sqlite_schema") != SQLITE_OK) {
      error = "schema '" + s.name + "' (" + s.file +
              ") is not a usable SQLite database: " + sqlite3_errmsg(db);
      sqlite3_close_v2(db);
      return nullptr;
    }
    sqlite3_close_v2(db);
    d->resolved_.push_back(std::move(r));
  }
  return d;
}

std::unique_ptr<DbConnection> Database::connect(const std::string &user, std::string &error) const {
  auto c = std::make_unique<DbConnection>();
  // No SQLite mutex: DbConnection::mutex() serialises the connection's users.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(resolved_.front().uri.c_str(), &c->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    error = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
    return nullptr;
  }
  sqlite3 *db = c->db_;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, busy_wait, nullptr);
  for (size_t i = 1; i < resolved_.size(); ++i) {
    sqlite3_stmt *st = nullptr;
    const std::string sql = "ATTACH ?1 AS \"" + resolved_[i].name + "\"";
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(st, 1, resolved_[i].uri.c_str(), -1, SQLITE_TRANSIENT);
      rc = sqlite3_step(st);
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
      error = std::string("cannot attach schema ") + resolved_[i].name + ": " + sqlite3_errmsg(db);
      return nullptr;
    }
  }
  for (const auto &r : resolved_) {
    const std::string schema = "\"" + (&r == &resolved_.front() ? "main" : r.name) + "\"";
    // Nothing of a scratch schema has to survive a crash: skip the syncs.
    if (r.scratch) exec(db, ("PRAGMA " + schema + ".synchronous = OFF").c_str());
  }
  c->schema_probe_ = "SELECT 1 FROM main.sqlite_schema WHERE 0";
  for (size_t i = 1; i < resolved_.size(); ++i)
    c->schema_probe_ +=
        " UNION ALL SELECT 1 FROM \"" + resolved_[i].name + "\".sqlite_schema WHERE 0";
  c->schema_seen_ = g_schema_generation.load();
  c->ctx_.db = db;
  c->ctx_.default_schema = resolved_.front().name;
  c->ctx_.user = user;
  const int text = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  auto upper = [](sqlite3_context *x, int n, sqlite3_value **v) { fn_case(x, n, v, true); };
  auto lower = [](sqlite3_context *x, int n, sqlite3_value **v) { fn_case(x, n, v, false); };
  sqlite3_create_function(db, "kyvo_fn_uppercase", 1, text, nullptr, upper, nullptr, nullptr);
  sqlite3_create_function(db, "kyvo_fn_lowercase", 1, text, nullptr, lower, nullptr, nullptr);
  for (const char *name : {"sleep", "kyvo_sleep", "kyvo_fn_sleep"})
    sqlite3_create_function(db, name, 1, SQLITE_UTF8, nullptr, fn_sleep, nullptr, nullptr);
  sqlite3_create_function(db, "like", 2, text, nullptr, fn_like, nullptr, nullptr);
  register_catalog(db, &c->ctx_);
  register_odbc_functions(db, &c->ctx_);
  sqlite3_progress_handler(db, 1000, progress_handler, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  // A value longer than this (randomblob(1e9), a bound text, a concatenation) fails as
  // "string or blob too big" instead of taking the memory of every page that holds it.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, max_cell_bytes_);
  // The schemas, and the one VACUUM attaches while it runs.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, static_cast<int>(resolved_.size()));
  sqlite3_set_authorizer(db, authorizer, nullptr);
  return c;
}

}  // namespace kyvo
