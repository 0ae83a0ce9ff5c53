#include "statement.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "database.hpp"
#include "elastic_pool.hpp"
#include "json_writer.hpp"
#include "row_batch.hpp"
#include "sql_rewrite.hpp"

namespace kyvo {
namespace {

int classify(sqlite3_stmt *st, const std::string &keyword) {
  if (st && sqlite3_column_count(st) > 0) return kQuery;
  if (keyword == "SELECT" || keyword == "VALUES") return kQuery;
  if (keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "REPLACE" ||
      keyword == "WITH")
    return kDml;
  if (keyword == "CREATE" || keyword == "DROP" || keyword == "ALTER") return kDdl;
  if (keyword == "BEGIN" || keyword == "COMMIT" || keyword == "END" || keyword == "ROLLBACK" ||
      keyword == "SAVEPOINT" || keyword == "RELEASE")
    return kTransaction;
  return kOther;
}

// The threads cursor jobs run on: started as jobs need them and kept for the next jobs,
// since a thread per job cost more than a small query's whole work.
ElasticPool &job_threads() {
  static ElasticPool pool(0, size_t{1} << 20);
  return pool;
}

// Rows written into one buffer before it is handed to the waiting request.
constexpr size_t kFlushBytes = 1 << 20;
// The most a page's buffer is sized for ahead of its rows.
constexpr size_t kMaxReserveBytes = 256u << 20;

}  // namespace

SqlError statement_timeout_error(std::chrono::seconds limit) {
  return SqlError("statement stopped: it ran for longer than the statement time limit (" +
                      std::to_string(limit.count()) + " s, --statement-timeout-seconds)",
                  "HYT00");
}

bool compile_prepared(sqlite3 *db, const std::string &rewritten, Prepared &out, SqlError &error) {
  out.parts.clear();
  out.total_params = 0;
  bool earlier_ddl = false;
  for (auto &text : split_statements(rewritten)) {
    StatementPart part;
    part.sql = text;
    const std::string kw = first_keyword(text);
    sqlite3_stmt *raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &raw, nullptr);
    StmtHandle st(raw);
    if (rc != SQLITE_OK) {
      // A statement may refer to a table that an earlier statement of the same text
      // creates; such errors wait until execution shows whether they are real.
      if (!earlier_ddl) {
        error = sqlite_error(db);
        return false;
      }
      part.params = count_parameters(text);
      part.command_type = classify(nullptr, kw);
    } else {
      if (!st.s) continue;  // only comments
      part.params = sqlite3_bind_parameter_count(st.s);
      part.command_type = classify(st.s, kw);
    }
    earlier_ddl = earlier_ddl || part.command_type == kDdl;
    out.total_params += part.params;
    out.parts.push_back(std::move(part));
  }
  return true;
}

bool bind_params(sqlite3_stmt *st, const ParamSet &values, size_t offset, SqlError &error) {
  const int n = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= n; ++i) {
    const size_t at = offset + static_cast<size_t>(i) - 1;
    if (at >= values.size()) {
      error = SqlError("missing value for parameter " + std::to_string(at + 1), "07002");
      return false;
    }
    const Json::Value &v = values[at];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::nullValue:
        rc = sqlite3_bind_null(st, i);
        break;
      case Json::booleanValue:
        rc = sqlite3_bind_int(st, i, v.asBool() ? 1 : 0);
        break;
      case Json::intValue:
        rc = sqlite3_bind_int64(st, i, v.asInt64());
        break;
      case Json::uintValue:
        if (v.asUInt64() > static_cast<uint64_t>(INT64_MAX)) {
          const std::string s = std::to_string(v.asUInt64());
          rc = sqlite3_bind_text(st, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else {
          rc = sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v.asUInt64()));
        }
        break;
      case Json::realValue:
        rc = sqlite3_bind_double(st, i, v.asDouble());
        break;
      case Json::stringValue: {
        const char *b = nullptr;
        const char *e = nullptr;
        v.getString(&b, &e);
        rc = sqlite3_bind_text64(st, i, b, static_cast<sqlite3_uint64>(e - b), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
      default:
        error = "parameter " + std::to_string(at + 1) + ": arrays and objects cannot be bound";
        return false;
    }
    if (rc != SQLITE_OK) {
      error = sqlite_error(rc, "parameter " + std::to_string(at + 1) + ": ");
      return false;
    }
  }
  return true;
}

QueryCursor::QueryCursor(sqlite3 *db, DbMutex &db_mu, StmtHandle stmt, ParamSet params,
                         CursorOptions opts)
    : db_(db), db_mu_(db_mu), stmt_(std::move(stmt)), params_(std::move(params)), opts_(opts) {
  sqlite3_stmt *st = stmt_.s;
  ncols_ = sqlite3_column_count(st);
  observed_.assign(ncols_, SQLITE_NULL);
  for (int c = 0; c < ncols_; ++c) {
    const char *name = sqlite3_column_name(st, c);
    names_.emplace_back(name ? name : "");
    declared_.push_back(map_declared_type(sqlite3_column_decltype(st, c)));
    boolean_.push_back(declared_.back().name == "BOOLEAN");
    int nullable = -1;
    const char *dbn = sqlite3_column_database_name(st, c);
    const char *tbl = sqlite3_column_table_name(st, c);
    const char *col = sqlite3_column_origin_name(st, c);
    int notnull = 0, pk = 0, autoinc = 0;
    const char *type = nullptr;
    Origin origin;
    if (dbn && tbl && col &&
        sqlite3_table_column_metadata(db_, dbn, tbl, col, &type, nullptr, &notnull, &pk,
                                      &autoinc) == SQLITE_OK) {
      // An INTEGER PRIMARY KEY is the rowid, which is never NULL.
      const bool rowid = pk && type && sqlite3_stricmp(type, "INTEGER") == 0;
      nullable = notnull || rowid ? 0 : 1;
      origin = {std::strcmp(dbn, "main") == 0 ? opts_.default_schema : dbn, tbl, col};
    }
    nullable_.push_back(nullable);
    origins_.push_back(std::move(origin));
  }
}

QueryCursor::~QueryCursor() {
  close();
  DbLock db(db_mu_);
  sqlite3_finalize(stmt_.s);
  stmt_.s = nullptr;
}

void QueryCursor::close() {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  stop_job_locked(lock);
  cv_.notify_all();
}

SqlError QueryCursor::run_to_end() {
  std::unique_lock<std::mutex> lock(mu_);
  target_ = INT64_MAX;
  if (!running_ && !eof_ && error_.empty()) start_job_locked();
  cv_.wait(lock, [&] { return !running_; });
  // Until it is reset, the statement would keep its write transaction open.
  {
    DbLock db(db_mu_);
    sqlite3_reset(stmt_.s);
  }
  materialized_ = true;
  return error_;
}

void QueryCursor::stop_job_locked(std::unique_lock<std::mutex> &lock) {
  // The flag interrupts the statement (progress handler, sleep) within milliseconds.
  cancel_ = true;
  cv_.wait(lock, [&] { return !running_ && jobs_active_ == 0; });
  cancel_ = false;
}

void QueryCursor::start_job_locked() {
  // A job that has handed over its last rows (running_ false) may still be finishing on its
  // thread; jobs_active_ counts it until it has let go of this object.
  running_ = true;
  ++jobs_active_;
  try {
    job_threads().enqueue([this] { job_main(); });
  } catch (...) {
    running_ = false;  // no thread to be had: this request fails (500), the cursor stays usable
    --jobs_active_;
    throw;
  }
}

void QueryCursor::job_main() {
  try {
    job_run();
  } catch (const std::exception &e) {
    // Out of memory (a batch or a page that does not fit): the cursor's page request gets
    // the error; the service goes on.
    std::lock_guard<std::mutex> g(mu_);
    if (error_.empty())
      error_ = std::string("out of memory while producing the rows (") + e.what() + ")";
    running_ = false;
    cv_.notify_all();
  }
  // The last touch of this object by the job: close() and the destructor wait for it.
  std::lock_guard<std::mutex> g(mu_);
  --jobs_active_;
  cv_.notify_all();
}

int64_t QueryCursor::count_rows() {
  // A second statement over the same text and values; only its rows are counted, in
  // batches so that the session's other requests get the connection in between.
  DbLock db(db_mu_);
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db_, sqlite3_sql(stmt_.s), -1, &raw, nullptr) != SQLITE_OK) return -1;
  StmtHandle st(raw);
  SqlError err;
  int64_t n = 0;
  for (size_t set = 0; set <= later_sets_.size() && !cancel_; ++set) {
    sqlite3_reset(st.s);
    sqlite3_clear_bindings(st.s);
    if (!bind_params(st.s, set == 0 ? params_ : later_sets_[set - 1], 0, err)) return -1;
    for (int rc = SQLITE_ROW; rc == SQLITE_ROW && !cancel_;) {
      for (int i = 0; i < 256 && (rc = sqlite3_step(st.s)) == SQLITE_ROW; ++i) ++n;
      db.unlock();
      db.lock();
    }
  }
  return cancel_ ? -1 : n;
}

void QueryCursor::job_run() {
  CancelScope scope(&cancel_);
  // The rows written since the last flush, on a cache line of their own: the writer
  // appends to them on its thread while this one steps.
  struct alignas(64) Chunk {
    JsonBuffer text;
    std::vector<size_t> ends;
  } written_rows;
  JsonBuffer &chunk = written_rows.text;
  std::vector<size_t> &ends = written_rows.ends;
  chunk.reserve(kFlushBytes + kFlushBytes / 4);
  int64_t chunk_first = -1;
  std::vector<int> observed;
  int64_t local_stepped;
  bool need_count;
  const auto began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration budget;
  {
    std::lock_guard<std::mutex> g(mu_);
    local_stepped = stepped_;
    observed = observed_;
    need_count = opts_.count_upfront && known_total_ < 0;
    budget = opts_.statement_timeout - ran_;
  }
  // The statement's running time over all its jobs is bounded; the time between page
  // requests, when no job runs, does not count.
  DeadlineScope deadline(began + budget);
  if (need_count) {
    const int64_t n = count_rows();
    std::lock_guard<std::mutex> g(mu_);
    known_total_ = n;
  }
  // Rows stepped and, unless skipped, written into `chunk`: the writer may still be busy
  // with the last batch stepped.
  int64_t written = local_stepped;
  // This thread steps a batch while the writer writes the one before; the first batch of a
  // job is written here, so that a result of one batch starts no thread.
  RowBatch batches[2];
  int current = 0;
  int64_t batch_first = -1;  // result row number of the current batch's first row
  BatchWriter writer(boolean_);
  bool writer_busy = false;
  auto writer_done = [&] {
    if (writer_busy) writer.wait();
    writer_busy = false;
  };
  bool eof = false;
  SqlError error;
  auto last_flush = std::chrono::steady_clock::now();
  // Hands the rows over; a final flush ends the job (returns true) unless a fetch
  // raised the target after the loop read it: deciding that under the same lock as
  // clearing `running_` keeps a fetch from waiting on a job that has just stopped.
  // Called with the writer idle.
  auto flush = [&](bool final) {
    std::lock_guard<std::mutex> g(mu_);
    if (!chunk.empty()) {
      // Rows held from before a jump are not followed by this chunk: a fetch asked for rows
      // past them, and joining the two would number the chunk's rows from the old ones.
      if (!pending_.empty() &&
          pending_first_ + static_cast<int64_t>(pending_ends_.size()) != chunk_first) {
        pending_.clear();
        pending_ends_.clear();
      }
      if (pending_.empty()) {
        pending_first_ = chunk_first;
        pending_ends_.swap(ends);
        // Room for the rest of the page at this chunk's bytes per row, so that the page
        // is not grown (and copied) by doubling as chunks arrive.
        const int64_t rows_wanted = target_ - pending_first_;
        const size_t rows_here = pending_ends_.size();
        size_t room = chunk.size();
        if (rows_here > 0 && rows_wanted > static_cast<int64_t>(rows_here)) {
          const double per_row = static_cast<double>(chunk.size()) / rows_here;
          const double wanted = per_row * static_cast<double>(rows_wanted) * 1.05;
          room = std::max(room, static_cast<size_t>(std::min(wanted, double{kMaxReserveBytes})));
        }
        pending_.reserve(room);
        pending_.append(chunk.data(), chunk.size());
      } else {
        const size_t base = pending_.size();
        pending_.append(chunk.data(), chunk.size());
        for (size_t e : ends) pending_ends_.push_back(base + e);
      }
      chunk.clear();
      ends.clear();
    }
    chunk_first = -1;
    stepped_ = written;
    if (pending_.empty()) pending_first_ = stepped_;
    observed_ = observed;
    if (eof) eof_ = true;
    if (!error.empty() && error_.empty()) error_ = error;
    if (final && !cancel_ && !eof && error.empty() && written < target_ &&
        pending_.size() <= 2 * opts_.max_page_bytes)
      final = false;
    if (final) {
      running_ = false;
      ran_ += std::chrono::steady_clock::now() - began;
    }
    cv_.notify_all();
    last_flush = std::chrono::steady_clock::now();
    return final;
  };
  for (;;) {
    int64_t target, skip;
    size_t held;
    {
      std::lock_guard<std::mutex> g(mu_);
      target = target_;
      skip = skip_until_;
      held = pending_.size();
    }
    // About two pages' worth of rows waiting to be asked for: the job rests until a page
    // is taken, so that a result of large values is never held whole.
    if (cancel_ || local_stepped >= target || held > 2 * opts_.max_page_bytes) {
      writer_done();
      written = local_stepped;
      if (flush(true)) return;
      continue;
    }
    if (local_stepped < skip) {
      // A client jumped past the rows stepped since the last flush: they are not
      // wanted, and keeping them would join them to the rows after the jump as if
      // the chunk were contiguous.
      writer_done();
      written = local_stepped;
      chunk.clear();
      ends.clear();
      chunk_first = -1;
    }
    RowBatch &batch = batches[current];
    batch.clear(ncols_);
    batch_first = -1;
    const int64_t stepped_before = local_stepped;
    // The connection is held for a batch of rows; other users of it wait at most one
    // batch. Another cursor's step may hold it for long: closing this cursor meanwhile
    // does not wait for that.
    DbLock db(db_mu_, std::try_to_lock);
    for (auto pause = std::chrono::microseconds(50); !db.owns_lock() && !cancel_;
         pause = std::min(pause * 2, std::chrono::microseconds(2000))) {
      std::this_thread::sleep_for(pause);
      db.try_lock();
    }
    if (!db.owns_lock()) continue;  // closed: the loop's top ends the job
    for (int i = 0; i < 256 && local_stepped < target && !cancel_; ++i) {
      const int rc = sqlite3_step(stmt_.s);
      if (rc == SQLITE_ROW) {
        if (local_stepped >= skip) {
          if (batch_first < 0) batch_first = local_stepped;
          batch.copy_row(stmt_.s, observed);
        }
        ++local_stepped;
      } else if (rc == SQLITE_DONE && sets_done_ < later_sets_.size()) {
        // The rows of the next parameter set follow.
        sqlite3_reset(stmt_.s);
        sqlite3_clear_bindings(stmt_.s);
        if (!bind_params(stmt_.s, later_sets_[sets_done_], 0, error)) break;
        ++sets_done_;
      } else if (rc == SQLITE_DONE) {
        eof = true;
      } else {
        error = sqlite_error(db_);
        if ((rc == SQLITE_INTERRUPT || (rc & 0xff) == SQLITE_BUSY) && deadline_passed())
          error = statement_timeout_error(opts_.statement_timeout);
        else if (error.empty() || rc == SQLITE_INTERRUPT)
          error = SqlError("statement interrupted", "HY008");
      }
      if (eof || !error.empty()) break;
    }
    db.unlock();
    // The batch before this one is in `chunk` once the writer is done with it.
    writer_done();
    written = stepped_before;
    const bool last = eof || !error.empty();
    if (!last && (chunk.size() >= kFlushBytes ||
                  std::chrono::steady_clock::now() - last_flush > std::chrono::milliseconds(20))) {
      flush(false);
    }
    if (batch.rows() > 0) {
      if (chunk_first < 0) chunk_first = batch_first;
      const bool alone = last || local_stepped >= target;
      if (alone && !writer.started()) {
        batch.write_json(chunk, ends, boolean_);
      } else {
        writer.submit(batch, chunk, ends);
        writer_busy = true;
        current ^= 1;
      }
    }
    written = writer_busy ? stepped_before : local_stepped;
    if (last) break;
  }
  writer_done();
  written = local_stepped;
  flush(true);
}

QueryCursor::Page QueryCursor::fetch(int64_t start, int64_t size, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(mu_);
  if (materialized_ && !closed_) {
    // Every row is held: answer any page from memory, never run the statement again.
    Page page;
    page.total = static_cast<int64_t>(pending_ends_.size());
    const int64_t first = std::min(start, page.total);
    const int64_t n = std::min(size, page.total - first);
    const size_t from = first == 0 ? 0 : pending_ends_[static_cast<size_t>(first) - 1];
    const size_t to = n == 0 ? from : pending_ends_[static_cast<size_t>(first + n) - 1] - 1;
    page.rows = std::make_shared<std::string>(pending_, from, to - from);
    page.count = n;
    return page;
  }
  if (start == cache_start_ && cache_.rows && !closed_) {
    // The same page again: a retry whose answer was lost. A page that the wait cut
    // short is completed with the rows that have arrived since.
    if (cache_complete_ || cache_.count >= size) {
      Page again = cache_;
      if (eof_ && pending_.empty()) again.total = stepped_;
      return again;
    }
    Page more = fetch_locked(start + cache_.count, size - cache_.count, deadline, lock);
    if (!more.error.empty()) return more;
    auto rows = std::make_shared<std::string>(*cache_.rows);
    if (!rows->empty() && !more.rows->empty()) rows->push_back(',');
    rows->append(*more.rows);
    more.rows = rows;
    more.count += cache_.count;
    cache_start_ = start;
    cache_ = more;
    cache_complete_ = more.count >= size || more.total >= 0;
    return more;
  }
  Page page = fetch_locked(start, size, deadline, lock);
  if (page.error.empty()) {
    cache_start_ = start;
    cache_ = page;
    cache_complete_ = page.count >= size || page.total >= 0;
  }
  return page;
}

QueryCursor::Page QueryCursor::fetch_locked(int64_t start, int64_t size,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::unique_lock<std::mutex> &lock) {
  Page page;
  if (closed_) {
    page.error = "cursor is closed";
    return page;
  }
  if (start < pending_first_) {
    // Going back (to the first row, or to a page before the last one): run again.
    stop_job_locked(lock);
    {
      DbLock db(db_mu_);
      sqlite3_reset(stmt_.s);
      if (sets_done_ > 0) {
        sqlite3_clear_bindings(stmt_.s);
        SqlError unused;  // the first set bound when the cursor was made
        bind_params(stmt_.s, params_, 0, unused);
        sets_done_ = 0;
      }
    }
    stepped_ = pending_first_ = target_ = skip_until_ = 0;
    pending_.clear();
    pending_ends_.clear();
    eof_ = false;
    error_.clear();
  }
  const int64_t pending_count = static_cast<int64_t>(pending_ends_.size());
  if (start >= pending_first_ + pending_count) {
    pending_.clear();
    pending_ends_.clear();
    pending_first_ = stepped_;
    if (start > stepped_) skip_until_ = std::max(skip_until_, start);
  } else if (start > pending_first_) {
    const size_t drop = static_cast<size_t>(start - pending_first_);
    const size_t bytes = pending_ends_[drop - 1];
    pending_.erase(0, bytes);
    pending_ends_.erase(pending_ends_.begin(), pending_ends_.begin() + drop);
    for (auto &e : pending_ends_) e -= bytes;
    pending_first_ = start;
  }
  // One row of look-ahead tells whether this page is the last one.
  target_ = std::max(target_, start + size + 1);
  if (!running_ && !eof_ && error_.empty() && stepped_ < target_) start_job_locked();
  auto available = [&] {
    // A job that was already running may hand over rows from before `start`.
    if (pending_first_ < start && !pending_ends_.empty()) {
      const size_t drop =
          std::min(static_cast<size_t>(start - pending_first_), pending_ends_.size());
      const size_t bytes = pending_ends_[drop - 1];
      pending_.erase(0, bytes);
      pending_ends_.erase(pending_ends_.begin(), pending_ends_.begin() + drop);
      for (auto &e : pending_ends_) e -= bytes;
      pending_first_ += static_cast<int64_t>(drop);
    }
    return pending_first_ == start ? static_cast<int64_t>(pending_ends_.size()) : int64_t{0};
  };
  cv_.wait_until(lock, deadline, [&] {
    return closed_ || available() >= size || eof_ || !error_.empty() || !running_;
  });
  if (closed_) {
    page.error = "cursor is closed";
    return page;
  }
  int64_t n = std::min(available(), size);
  // A page stops before the row that would take it past the page byte limit (a page holds
  // at least one row: a value's own size is bounded by the cell limit).
  if (n > 1 && pending_ends_[static_cast<size_t>(n) - 1] > opts_.max_page_bytes) {
    const auto fits =
        std::upper_bound(pending_ends_.begin(), pending_ends_.begin() + n, opts_.max_page_bytes);
    n = std::max<int64_t>(1, fits - pending_ends_.begin());
  }
  if (n == 0 && !error_.empty()) {
    page.error = error_;
    return page;
  }
  auto rows = std::make_shared<std::string>();
  if (n > 0) {
    const size_t bytes = pending_ends_[static_cast<size_t>(n) - 1];
    if (n == static_cast<int64_t>(pending_ends_.size())) {
      rows->swap(pending_);
      pending_ends_.clear();
    } else {
      rows->assign(pending_, 0, bytes);
      pending_.erase(0, bytes);
      pending_ends_.erase(pending_ends_.begin(), pending_ends_.begin() + n);
      for (auto &e : pending_ends_) e -= bytes;
    }
    rows->pop_back();  // the ',' after the last row
    pending_first_ += n;
  }
  page.rows = rows;
  page.count = n;
  page.total = eof_ ? stepped_ : known_total_;
  // Read ahead one page, so that the next request of a client reading on finds its
  // rows ready while the client is still busy with this page.
  if (n > 0 && !eof_ && error_.empty()) {
    target_ = std::max(target_, start + n + size + 1);
    if (!running_) start_job_locked();
  }
  return page;
}

void QueryCursor::write_schema(std::string &out) {
  std::lock_guard<std::mutex> g(mu_);
  out.append("{\"columns\":[");
  for (int c = 0; c < ncols_; ++c) {
    if (c) out.push_back(',');
    JsonObjectWriter col(out);
    col.str("name", names_[c]);
    std::string &dt = col.key("dataType");
    {
      JsonObjectWriter d(dt);
      const ServiceType &t = declared_[c];
      d.str("type", t.name.empty() ? service_type_for_value_class(observed_[c]) : t.name);
      if (t.size >= 0) d.num("size", t.size);
      if (t.scale >= 0) d.num("scale", t.scale);
    }
    if (nullable_[c] >= 0) col.boolean("nullable", nullable_[c] == 1);
    const Origin &o = origins_[c];
    if (!o.column.empty()) {
      col.str("baseColumnName", o.column);
      col.str("baseTableName", o.table);
      if (!o.schema.empty()) col.str("schemaName", o.schema);
    }
  }
  out.append("]}");
}

}  // namespace kyvo
