// Prepared statements and cursors of one session.
//
// A query's rows are produced on demand: each page request asks the cursor for rows
// [start, start + size); a job thread steps the sqlite3_stmt and writes the rows as
// JSON straight into a buffer, while the request thread waits up to its "wait"
// milliseconds. Nothing but the rows of the current page (plus one row of look-ahead,
// which tells the count as soon as the end is reached) is held.
#pragma once

#include <json/json.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database.hpp"
#include "sql_error.hpp"
#include "types.hpp"

namespace kyvo {

// "commandType" of the prepare answer.
enum CommandType : int {
  kQuery = 0,
  kDml = 1,          // INSERT, UPDATE, DELETE, REPLACE
  kDdl = 2,          // CREATE, DROP, ALTER
  kTransaction = 3,  // BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, END
  kOther = 4,        // PRAGMA without rows, VACUUM, ANALYZE, ...
};

struct StatementPart {
  std::string sql;  // SQLite text of this one statement
  int params = 0;
  int command_type = kOther;
};

struct Prepared {
  std::string id;
  std::vector<StatementPart> parts;
  int total_params = 0;
  int command_type() const { return parts.back().command_type; }
};

// Splits and checks a text. Returns false with `error` for an SQL error.
bool compile_prepared(sqlite3 *db, const std::string &rewritten, Prepared &out, SqlError &error);

using ParamSet = std::vector<Json::Value>;

// RAII owner of a statement handle.
struct StmtHandle {
  sqlite3_stmt *s = nullptr;
  StmtHandle() = default;
  explicit StmtHandle(sqlite3_stmt *p) : s(p) {}
  ~StmtHandle() { sqlite3_finalize(s); }
  StmtHandle(const StmtHandle &) = delete;
  StmtHandle &operator=(const StmtHandle &) = delete;
  StmtHandle(StmtHandle &&o) noexcept : s(o.s) { o.s = nullptr; }
};

// Binds `values[offset ...]` to the statement's parameters.
bool bind_params(sqlite3_stmt *st, const ParamSet &values, size_t offset, SqlError &error);

struct CursorOptions {
  bool count_upfront = false;
  // The service's name of SQLite's "main" database, for the schema names of result columns.
  std::string default_schema;
  // A page is cut short before the row that would take it past this many bytes.
  size_t max_page_bytes = 64u << 20;
  // The longest a statement may run, over all the jobs that step it.
  std::chrono::seconds statement_timeout{3600};
};

// The error of a statement stopped by its time limit.
SqlError statement_timeout_error(std::chrono::seconds limit);

// A query's cursor. Its statement belongs to `db`, whose users `db_mu` serialises; the
// constructor is called with `db_mu` held.
class QueryCursor {
 public:
  QueryCursor(sqlite3 *db, DbMutex &db_mu, StmtHandle stmt, ParamSet params, CursorOptions opts);
  // The parameter sets after the one the statement is bound with: the query runs once with
  // each, in order, and its rows follow those of the set before, so that an array of sets has
  // one result. Called before the first fetch; each set must bind.
  void add_later_sets(std::vector<ParamSet> sets) { later_sets_ = std::move(sets); }
  ~QueryCursor();
  QueryCursor(const QueryCursor &) = delete;
  QueryCursor &operator=(const QueryCursor &) = delete;

  struct Page {
    std::shared_ptr<const std::string> rows;  // "[..],[..]" without brackets around
    int64_t count = 0;
    int64_t total = -1;
    SqlError error;  // SQL error while producing rows
  };
  Page fetch(int64_t start, int64_t size, std::chrono::milliseconds wait);
  // Writes the result schema object ({"columns": [...]}).
  void write_schema(std::string &out);
  // Stops production; later fetches fail.
  void close();
  // Produces every row now and keeps them, releasing the statement; for statements
  // that change data. Returns the SQL error, if any. Called without `db_mu` held.
  SqlError run_to_end();

 private:
  Page fetch_locked(int64_t start, int64_t size, std::chrono::steady_clock::time_point deadline,
                    std::unique_lock<std::mutex> &lock);
  void start_job_locked();
  void job_main();
  void job_run();
  void stop_job_locked(std::unique_lock<std::mutex> &lock);
  int64_t count_rows();

  sqlite3 *db_;
  DbMutex &db_mu_;
  StmtHandle stmt_;
  ParamSet params_;
  std::vector<ParamSet> later_sets_;
  size_t sets_done_ = 0;  // later sets bound so far; touched by the job, or with it stopped
  CursorOptions opts_;
  int ncols_ = 0;
  std::vector<std::string> names_;
  std::vector<ServiceType> declared_;
  std::vector<int> nullable_;  // 1 nullable, 0 not, -1 unknown
  // Where a column comes straight from a table: its schema (service name), table and column;
  // empty for expressions.
  struct Origin {
    std::string schema, table, column;
  };
  std::vector<Origin> origins_;
  std::vector<bool> boolean_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> cancel_{false};
  bool closed_ = false;
  bool running_ = false;
  std::chrono::steady_clock::duration ran_{};  // time the jobs have run the statement
  int jobs_active_ = 0;                        // jobs started and not yet done with this object
  int64_t stepped_ = 0;                        // rows taken from the statement so far
  int64_t pending_first_ = 0;                  // result row number of the first pending row
  std::string pending_;                        // serialized rows, each followed by ','
  std::vector<size_t> pending_ends_;
  int64_t target_ = 0;      // the job stops once stepped_ reaches it
  int64_t skip_until_ = 0;  // rows below this are stepped but not written
  bool eof_ = false;
  SqlError error_;
  int64_t known_total_ = -1;
  std::vector<int> observed_;  // first non-null storage class per column
  // The last page, so that a retried request for it gets the same rows.
  int64_t cache_start_ = -1;
  Page cache_;
  bool cache_complete_ = false;  // false: the wait cut the page short
  bool materialized_ = false;    // every row is in pending_, the statement is done
};

// An executed statement: a query with its rows, or a command with its counts.
struct Cursor {
  std::string id;
  std::string prepared_id;
  // The connection the query runs on when it is not the session's own (declared before
  // `query`, so that the query's statement is finalized before its connection goes).
  std::shared_ptr<DbConnection> connection;
  std::shared_ptr<QueryCursor> query;  // null for commands
  // When a page of the query was last asked for, for closing cursors nobody reads.
  std::atomic<int64_t> last_used_ms{0};  // steady clock, milliseconds
  std::atomic<int> fetching{0};          // page requests being answered
  int64_t changes = 0;
  std::map<int64_t, SqlError> failed_sets;  // parameter-set index -> error
};

}  // namespace kyvo
