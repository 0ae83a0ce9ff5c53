#include "session.hpp"

#include "sql_rewrite.hpp"

namespace kyvo {
namespace {

// The steady clock keeps idle times right when the wall clock is changed.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool is_transaction_end(const std::string &sql) {
  const std::string kw = first_keyword(sql);
  if (kw == "COMMIT" || kw == "END") return true;
  if (kw != "ROLLBACK") return false;
  // "ROLLBACK TO savepoint" needs its savepoint; only a plain ROLLBACK is forgiven.
  std::string upper;
  for (char c : sql)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return upper.find(" TO ") == std::string::npos && upper.find("\tTO ") == std::string::npos;
}

}  // namespace

Session::Session(std::string user, const Database &db, SessionLimits limits)
    : user_(std::move(user)), db_(db), limits_(limits), last_used_ms_(now_ms()) {}

DbConnection *Session::connection(std::string &error) {
  std::lock_guard<std::mutex> g(open_mu_);
  if (!conn_) conn_ = db_.connect(user_, error);
  return conn_.get();
}

std::shared_ptr<DbConnection> Session::lease_side() {
  std::unique_ptr<DbConnection> c;
  {
    std::lock_guard<std::mutex> g(side_->mu);
    if (!side_->idle.empty()) {
      c = std::move(side_->idle.back());
      side_->idle.pop_back();
    } else if (side_->open >= kMaxSide) {
      return nullptr;
    } else {
      ++side_->open;
    }
  }
  if (!c) {
    std::string error;
    c = db_.connect(user_, error);
    if (!c) {
      std::lock_guard<std::mutex> g(side_->mu);
      --side_->open;
      return nullptr;
    }
  }
  std::weak_ptr<SidePool> pool = side_;
  return std::shared_ptr<DbConnection>(c.release(), [pool](DbConnection *d) {
    std::unique_ptr<DbConnection> own(d);
    if (auto p = pool.lock()) {
      std::lock_guard<std::mutex> g(p->mu);
      if (p->idle.size() < kIdleSide) {
        p->idle.push_back(std::move(own));
        return;
      }
      --p->open;
    }
  });
}

bool Session::execute_on_side(const Prepared &p, const ParamSet &values, Cursor &cursor,
                              Outcome &outcome) {
  auto side = lease_side();
  if (!side) return false;
  DbLock db(side->mutex());
  side->sync_schema();
  sqlite3 *sq = side->get();
  const StatementPart &part = p.parts.back();
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(sq, part.sql.c_str(), static_cast<int>(part.sql.size()), &raw, nullptr) !=
      SQLITE_OK)
    return false;  // a temporary table of the session's connection, for one
  StmtHandle st(raw);
  if (!st.s || !sqlite3_stmt_readonly(st.s)) return false;
  SqlError error;
  if (!bind_params(st.s, values, 0, error)) {
    outcome = Outcome::sql(error);
    return true;
  }
  cursor.query = std::make_shared<QueryCursor>(
      sq, side->mutex(), std::move(st), values,
      CursorOptions{limits_.count_upfront, side->default_schema(), limits_.max_page_bytes,
                    limits_.statement_timeout});
  cursor.connection = std::move(side);
  outcome = Outcome::ok();
  return true;
}

size_t Session::close_idle_cursors(std::chrono::seconds idle) {
  std::vector<std::shared_ptr<Cursor>> closing;
  const int64_t now = now_ms();
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = cursors_.begin(); it != cursors_.end();) {
      const Cursor &c = *it->second;
      if (c.query && c.fetching.load() == 0 && now - c.last_used_ms.load() > idle.count() * 1000) {
        closing.push_back(it->second);
        it = cursors_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto &c : closing) c->query->close();
  return closing.size();
}

Session::~Session() {
  // Cursors stop their jobs before the connection they step on is closed. They are
  // released outside `mu_`: releasing one takes the connection's lock, which is always
  // taken before `mu_`, never after.
  std::map<std::string, std::shared_ptr<Cursor>> cursors;
  {
    std::lock_guard<std::mutex> g(mu_);
    cursors.swap(cursors_);
  }
  for (auto &c : cursors)
    if (c.second->query) c.second->query->close();
}

void Session::begin_request() {
  ++inflight_;
  last_used_ms_ = now_ms();
}

void Session::end_request() {
  // The time is stamped before the count drops. The other way round, idle_longer_than could see no
  // request in flight next to the stamp from the request's start, and a long request would look
  // like idle time.
  last_used_ms_ = now_ms();
  --inflight_;
}

bool Session::idle_longer_than(std::chrono::seconds idle) const {
  return inflight_.load() == 0 && now_ms() - last_used_ms_.load() > idle.count() * 1000;
}

Outcome Session::prepare(const std::string &command, std::shared_ptr<Prepared> &out) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (prepared_.size() >= limits_.max_prepared)
      return {429, "too many prepared statements in this session (limit " +
                       std::to_string(limits_.max_prepared) + ")"};
  }
  std::string open_error;
  if (!connection(open_error))
    return {503, "cannot open the database for this session: " + open_error};
  // Clients end every text with the ";" the protocol asks for. SQLite reads the text
  // without it, so that an error names only what the application wrote.
  std::string_view text = command;
  if (!text.empty() && text.back() == ';') text.remove_suffix(1);
  RewriteResult rw = rewrite_sql(text, conn_->default_schema());
  // The rewriter refuses malformed escapes, SHOW commands and forbidden statements.
  if (!rw.error.empty()) return Outcome::sql(SqlError(rw.error, "42000"));
  auto p = std::make_shared<Prepared>();
  SqlError error;
  bool compiled = false;
  {
    DbLock db(conn_->mutex(), std::try_to_lock);
    if (db.owns_lock()) {
      if (!compile_prepared(conn_->get(), rw.sql, *p, error)) return Outcome::sql(error);
      compiled = true;
    }
  }
  if (!compiled) {
    // The session's connection is busy (a long statement of this session runs on it): the
    // text is compiled on a connection of its own, and only what that cannot compile (a
    // temporary table, say) waits for the session's connection.
    if (auto side = lease_side()) {
      DbLock db(side->mutex());
      side->sync_schema();
      Prepared q;
      SqlError e;
      if (compile_prepared(side->get(), rw.sql, q, e)) {
        *p = std::move(q);
        compiled = true;
      }
    }
  }
  if (!compiled) {
    DbLock db(conn_->mutex());
    if (!compile_prepared(conn_->get(), rw.sql, *p, error)) return Outcome::sql(error);
  }
  if (p->parts.empty()) {
    out = p;  // nothing to run: the caller reports zero statements
    return Outcome::ok();
  }
  std::lock_guard<std::mutex> g(mu_);
  p->id = std::to_string(next_id_++);
  prepared_[p->id] = p;
  out = p;
  return Outcome::ok();
}

bool Session::run_part(const StatementPart &part, const ParamSet &values, size_t offset,
                       SqlError &error, StmtHandle *cache) {
  sqlite3 *db = conn_->get();
  // "commit" and "rollback" succeed when no transaction is open, as clients send them
  // whatever their autocommit setting.
  if (part.command_type == kTransaction && sqlite3_get_autocommit(db) &&
      is_transaction_end(part.sql))
    return true;
  StmtHandle local;
  StmtHandle &st = cache ? *cache : local;
  if (st.s) {
    sqlite3_reset(st.s);
    sqlite3_clear_bindings(st.s);
  } else {
    if (sqlite3_prepare_v2(db, part.sql.c_str(), static_cast<int>(part.sql.size()), &st.s,
                           nullptr) != SQLITE_OK) {
      error = sqlite_error(db);
      return false;
    }
    if (!st.s) return true;
  }
  if (!bind_params(st.s, values, offset, error)) return false;
  VacuumScope vacuum(part.command_type == kOther && first_keyword(part.sql) == "VACUUM");
  for (;;) {
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) continue;
    if (rc == SQLITE_DONE) break;
    // A lock wait ends as busy when the time limit passes during it.
    error = (rc == SQLITE_INTERRUPT || (rc & 0xff) == SQLITE_BUSY) && deadline_passed()
                ? statement_timeout_error(limits_.statement_timeout)
                : sqlite_error(db);
    sqlite3_reset(st.s);
    return false;
  }
  sqlite3_reset(st.s);  // a finished statement must not hold its transaction open
  if (part.command_type == kDdl) note_schema_change();
  return true;
}

Outcome Session::run_commands(const Prepared &p, const std::vector<ParamSet> &sets, bool several,
                              Cursor &cursor) {
  sqlite3 *db = conn_->get();
  bool plain = true;  // only DML and DDL: safe inside a transaction and savepoints
  for (auto &part : p.parts)
    plain = plain && (part.command_type == kDml || part.command_type == kDdl);
  // Many sets in autocommit mode run in one transaction (one commit, not one per row);
  // each set sits in a savepoint so that a failing set leaves nothing behind.
  const bool wrap = plain && sqlite3_get_autocommit(db);
  auto exec = [&](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  if (wrap && exec("BEGIN") != SQLITE_OK) return Outcome::sql(sqlite_error(db));
  SqlError first_error;
  std::vector<StmtHandle> compiled(p.parts.size());
  for (size_t k = 0; k < sets.size(); ++k) {
    if (plain) exec("SAVEPOINT kyvo_set");
    const int64_t before = sqlite3_total_changes64(db);
    SqlError error;
    size_t offset = 0;
    bool ok = true;
    for (size_t i = 0; i < p.parts.size(); ++i) {
      // Each statement is compiled once for all the sets.
      if (!run_part(p.parts[i], sets[k], offset, error, &compiled[i])) {
        ok = false;
        break;
      }
      offset += static_cast<size_t>(p.parts[i].params);
    }
    const int64_t changed = sqlite3_total_changes64(db) - before;
    if (plain) {
      if (!ok) exec("ROLLBACK TO kyvo_set");
      exec("RELEASE kyvo_set");
    }
    if (ok) {
      cursor.changes += changed;
    } else {
      cursor.failed_sets[static_cast<int64_t>(k)] = error;
      if (first_error.empty()) first_error = error;
    }
  }
  const bool all_failed = !sets.empty() && cursor.failed_sets.size() == sets.size();
  if (wrap) {
    const bool failed = several ? all_failed : !cursor.failed_sets.empty();
    if (failed) {
      exec("ROLLBACK");
    } else if (exec("COMMIT") != SQLITE_OK) {
      const SqlError e = sqlite_error(db);
      exec("ROLLBACK");
      return Outcome::sql(e);
    }
  }
  if (!several && !cursor.failed_sets.empty()) return Outcome::sql(first_error);
  if (several && all_failed) {
    const SqlError &first = cursor.failed_sets.begin()->second;
    return Outcome::sql(
        SqlError("every parameter set failed; parameter set 0: " + first.message, first.sql_state));
  }
  return Outcome::ok();
}

Outcome Session::execute(const std::string &prepared_id, const std::vector<ParamSet> &sets,
                         bool several, std::shared_ptr<Cursor> &out) {
  std::shared_ptr<Prepared> p;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = prepared_.find(prepared_id);
    if (it == prepared_.end()) return {404, "no prepared statement " + prepared_id};
    p = it->second;
    if (cursors_.size() >= limits_.max_cursors)
      return {429, "too many open cursors in this session (limit " +
                       std::to_string(limits_.max_cursors) + ")"};
  }
  for (size_t k = 0; k < sets.size(); ++k) {
    if (sets[k].size() != static_cast<size_t>(p->total_params)) {
      return Outcome::sql(
          SqlError("parameter set " + std::to_string(k) + " has " + std::to_string(sets[k].size()) +
                       " values; the statement takes " + std::to_string(p->total_params),
                   "07002"));
    }
  }
  auto cursor = std::make_shared<Cursor>();
  cursor->prepared_id = prepared_id;
  cursor->last_used_ms = now_ms();
  // A read-only query outside a transaction runs on a connection of its own, so that its
  // steps never hold the session's connection (prepares, other cursors and commands of the
  // session go on meanwhile, and closing it stops it at once).
  if (p->command_type() == kQuery && p->parts.size() == 1 && sets.size() == 1 && !in_transaction_) {
    Outcome o;
    if (execute_on_side(*p, sets.front(), *cursor, o)) {
      if (o.status != 200) return o;
      std::lock_guard<std::mutex> g(mu_);
      cursor->id = std::to_string(next_id_++);
      cursors_[cursor->id] = cursor;
      out = cursor;
      return Outcome::ok();
    }
  }
  std::lock_guard<std::mutex> exec_lock(exec_mu_);
  // Commands and the statements before a query are bounded by the statement time limit.
  DeadlineScope deadline(std::chrono::steady_clock::now() + limits_.statement_timeout);
  DbLock db(conn_->mutex());  // released only while a job runs the statement (run_to_end)
  // However the execute ends, the next one knows whether a transaction is open.
  struct NoteTransaction {
    DbLock &db;
    sqlite3 *conn;
    std::atomic<bool> &open;
    ~NoteTransaction() {
      const bool held = db.owns_lock();
      if (!held) db.lock();
      open = !sqlite3_get_autocommit(conn);
      if (!held) db.unlock();
    }
  } note{db, conn_->get(), in_transaction_};
  conn_->sync_schema();
  if (p->command_type() == kQuery) {
    // An array of sets runs the query once per set, one result for all (a text of several
    // statements takes one set).
    if (sets.empty() || (sets.size() > 1 && p->parts.size() > 1))
      return {207, "a query of several statements takes exactly one parameter set"};
    const ParamSet &values = sets.front();
    size_t offset = 0;
    SqlError error;
    for (size_t i = 0; i + 1 < p->parts.size(); ++i) {
      if (!run_part(p->parts[i], values, offset, error)) return Outcome::sql(error);
      offset += static_cast<size_t>(p->parts[i].params);
    }
    sqlite3 *sq = conn_->get();
    const StatementPart &last = p->parts.back();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(sq, last.sql.c_str(), static_cast<int>(last.sql.size()), &raw,
                           nullptr) != SQLITE_OK)
      return Outcome::sql(sqlite_error(sq));
    StmtHandle st(raw);
    for (size_t k = sets.size(); k-- > 0;) {  // each set binds; the first stays bound
      sqlite3_clear_bindings(st.s);
      if (!bind_params(st.s, sets[k], offset, error)) return Outcome::sql(error);
    }
    const bool writes = !sqlite3_stmt_readonly(st.s);
    ParamSet own(values.begin() + static_cast<long>(offset), values.end());
    cursor->query = std::make_shared<QueryCursor>(
        sq, conn_->mutex(), std::move(st), std::move(own),
        CursorOptions{limits_.count_upfront, conn_->default_schema(), limits_.max_page_bytes,
                      limits_.statement_timeout});
    if (sets.size() > 1) cursor->query->add_later_sets({sets.begin() + 1, sets.end()});
    // A statement that changes data and returns rows (INSERT ... RETURNING) runs to
    // its end now: executing it is what changes the data, whether or not its rows are
    // read, and its transaction must not stay open while the cursor does.
    if (writes) {
      db.unlock();
      const SqlError e = cursor->query->run_to_end();
      if (!e.empty()) return Outcome::sql(e);
    }
  } else {
    Outcome o = run_commands(*p, sets, several, *cursor);
    if (o.status != 200) return o;
  }
  if (db.owns_lock()) db.unlock();
  std::lock_guard<std::mutex> g(mu_);
  cursor->id = std::to_string(next_id_++);
  cursors_[cursor->id] = cursor;
  out = cursor;
  return Outcome::ok();
}

std::shared_ptr<Cursor> Session::find_cursor(const std::string &prepared_id,
                                             const std::string &cursor_id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = cursors_.find(cursor_id);
  if (it == cursors_.end() || it->second->prepared_id != prepared_id) return nullptr;
  it->second->last_used_ms = now_ms();
  return it->second;
}

bool Session::delete_cursor(const std::string &prepared_id, const std::string &cursor_id) {
  std::shared_ptr<Cursor> c;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = cursors_.find(cursor_id);
    if (it == cursors_.end() || it->second->prepared_id != prepared_id) return false;
    // This copy keeps the cursor alive past the erase, so it can be closed after mu_ is released
    // and the close does not hold up other requests.
    c = it->second;
    cursors_.erase(it);
  }
  // Stop the job now; the object goes when the last request holding it finishes.
  if (c->query) c->query->close();
  return true;
}

bool Session::delete_prepared(const std::string &prepared_id) {
  std::vector<std::shared_ptr<Cursor>> closing;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (prepared_.erase(prepared_id) == 0) return false;
    // The statement and its cursors leave the maps under one lock, so no lookup finds one of these
    // cursors after its statement is gone. Closing waits until the lock is released.
    for (auto it = cursors_.begin(); it != cursors_.end();) {
      if (it->second->prepared_id == prepared_id) {
        closing.push_back(it->second);
        it = cursors_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto &c : closing)
    if (c->query) c->query->close();
  return true;
}

}  // namespace kyvo
