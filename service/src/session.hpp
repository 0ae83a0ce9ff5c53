// One logged-in session: its SQLite connection, prepared statements and cursors.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database.hpp"
#include "sql_error.hpp"
#include "statement.hpp"

namespace kyvo {

struct SessionLimits {
  size_t max_cursors = 256;
  size_t max_prepared = 1024;
  bool count_upfront = false;
  size_t max_page_bytes = 64u << 20;
  std::chrono::seconds statement_timeout{3600};
};

struct Outcome {
  int status = 200;       // 200, or 207 (SQL error), 404, 429, 400
  std::string message;    // for everything but 200
  std::string sql_state;  // for 207; empty reads as HY000
  Outcome(int s = 200, std::string m = {}, std::string state = {})
      : status(s), message(std::move(m)), sql_state(std::move(state)) {}
  static Outcome ok() { return {}; }
  static Outcome sql(const SqlError &e) { return {207, e.message, e.sql_state}; }
};

class Session {
 public:
  // The session's SQLite connection is opened by its first prepare or execute, not at login:
  // a login costs no descriptors, and a session that never runs SQL never holds files.
  Session(std::string user, const Database &db, SessionLimits limits);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  const std::string &user() const { return user_; }
  // The name the application uses for the schema SQLite calls "main".
  const std::string &default_schema() const { return db_.default_schema(); }

  Outcome prepare(const std::string &command, std::shared_ptr<Prepared> &out);
  // `several` is true for a "parameterSets" body: failing sets are then recorded and
  // the others still run; with a single set a failure is the answer.
  Outcome execute(const std::string &prepared_id, const std::vector<ParamSet> &sets, bool several,
                  std::shared_ptr<Cursor> &out);
  std::shared_ptr<Cursor> find_cursor(const std::string &prepared_id, const std::string &cursor_id);
  bool delete_cursor(const std::string &prepared_id, const std::string &cursor_id);
  bool delete_prepared(const std::string &prepared_id);

  // Closes the query cursors with no page request for longer than `idle`, stopping their
  // statements; returns how many.
  size_t close_idle_cursors(std::chrono::seconds idle);

  // Idle bookkeeping for expiry: a session with requests in flight never expires.
  void begin_request();
  void end_request();
  bool idle_longer_than(std::chrono::seconds idle) const;

 private:
  // The connection, opened on first use; null with `error` when it cannot be opened.
  DbConnection *connection(std::string &error);
  // A connection of the session's own besides its first, for a query cursor to run on
  // without holding the first one (where the session's transactions and prepares go):
  // taken from the session's spares or opened; back among the spares when released. Null
  // when the session has kMaxSide of them out, or one cannot be opened.
  std::shared_ptr<DbConnection> lease_side();
  // Runs a one-statement read-only query on a connection of its own. False when it cannot
  // (the statement needs the session's connection: a temporary table, a write), with
  // `out` untouched; true with the outcome in `outcome` otherwise.
  bool execute_on_side(const Prepared &p, const ParamSet &values, Cursor &cursor, Outcome &outcome);
  Outcome run_commands(const Prepared &p, const std::vector<ParamSet> &sets, bool several,
                       Cursor &cursor);
  // Runs one statement to its end; with `cache`, the compiled statement is kept there
  // and reused by the next call.
  bool run_part(const StatementPart &part, const ParamSet &values, size_t offset, SqlError &error,
                StmtHandle *cache = nullptr);

  std::string user_;
  const Database &db_;
  std::mutex open_mu_;  // guards the opening of conn_
  std::unique_ptr<DbConnection> conn_;
  SessionLimits limits_;
  std::mutex mu_;       // guards the maps and counters
  std::mutex exec_mu_;  // one execution at a time per session
  uint64_t next_id_ = 1;
  std::map<std::string, std::shared_ptr<Prepared>> prepared_;
  std::map<std::string, std::shared_ptr<Cursor>> cursors_;
  struct SidePool {
    std::mutex mu;
    std::vector<std::unique_ptr<DbConnection>> idle;
    size_t open = 0;  // leased and idle
  };
  static constexpr size_t kMaxSide = 8;   // side connections of one session at once
  static constexpr size_t kIdleSide = 2;  // kept open for the next cursors
  std::shared_ptr<SidePool> side_ = std::make_shared<SidePool>();
  // Whether the session's connection has a transaction open (then its queries run there,
  // to see its own changes). Set with the connection's lock held.
  std::atomic<bool> in_transaction_{false};
  std::atomic<int> inflight_{0};
  std::atomic<int64_t> last_used_ms_;
};

}  // namespace kyvo
