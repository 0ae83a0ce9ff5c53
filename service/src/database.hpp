// SQLite set-up: the configured schemas, and one connection per session with every
// schema attached, the service's SQL functions and SHOW tables registered, and the
// guards that keep SQL from reaching outside the configured files.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog.hpp"

namespace kyvo {

struct SchemaSpec {
  std::string name;  // service name, an identifier
  std::string file;  // path, or ":memory:"
};

// Marks the calling thread's SQL as cancellable through `flag` for the scope's life:
// the progress handler and the sleep function stop when it becomes true.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool> *flag);
  ~CancelScope();
  CancelScope(const CancelScope &) = delete;
  CancelScope &operator=(const CancelScope &) = delete;

 private:
  const std::atomic<bool> *previous_;
};

// Gives the calling thread's SQL a deadline for the scope's life: the progress handler and
// the sleep function stop the statement once it has passed (SQLITE_INTERRUPT), and
// deadline_passed() then says why.
class DeadlineScope {
 public:
  explicit DeadlineScope(std::chrono::steady_clock::time_point deadline);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope &) = delete;
  DeadlineScope &operator=(const DeadlineScope &) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
};
// Whether the calling thread's deadline has passed.
bool deadline_passed();

// Marks the calling thread's statement as a VACUUM for the scope's life: the temporary
// database VACUUM attaches is allowed then, and only then.
class VacuumScope {
 public:
  explicit VacuumScope(bool on);
  ~VacuumScope();
  VacuumScope(const VacuumScope &) = delete;
  VacuumScope &operator=(const VacuumScope &) = delete;

 private:
  bool previous_;
};

// Called after a statement that changes a schema (CREATE, DROP, ALTER) succeeds.
void note_schema_change();

// Set once at shutdown; interrupts every running statement.
void request_global_interrupt();

// Serialises every use of one session's SQLite connection and its statements. The
// connection is opened without SQLite's own mutex (which cost a lock and unlock in every
// sqlite3_column_* call): the session's request threads and its cursors' job threads
// hold this lock instead, a job for a batch of rows at a time.
using DbMutex = std::recursive_mutex;
using DbLock = std::unique_lock<DbMutex>;

class DbConnection {
 public:
  DbConnection() = default;
  ~DbConnection();
  DbConnection(const DbConnection &) = delete;
  DbConnection &operator=(const DbConnection &) = delete;

  sqlite3 *get() const { return db_; }
  // Makes the connection read the schemas again when a schema has changed anywhere in the
  // process since it last looked (SQLite notices another connection's change only once a
  // statement runs, after the columns of a freshly compiled one have been read stale).
  void sync_schema();
  DbMutex &mutex() { return mu_; }
  const std::string &default_schema() const { return ctx_.default_schema; }

 private:
  friend class Database;
  sqlite3 *db_ = nullptr;
  std::string schema_probe_;  // a statement that reads every schema's cookie
  uint64_t schema_seen_ = 0;
  CatalogContext ctx_;
  DbMutex mu_;
};

class Database {
 public:
  // Validates the schema list and prepares the files; on failure returns null and
  // sets `error`.
  static std::unique_ptr<Database> open(const std::vector<SchemaSpec> &schemas, std::string &error);
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // The longest text or blob a value may have (SQLite's length limit) on every connection.
  void set_max_cell_bytes(int bytes) { max_cell_bytes_ = bytes; }
  // A new connection for one session of `user`.
  std::unique_ptr<DbConnection> connect(const std::string &user, std::string &error) const;
  const std::string &default_schema() const { return schemas_.front().name; }

 private:
  Database() = default;
  struct Resolved {
    std::string name;
    std::string uri;  // what SQLite opens
    bool scratch;     // a ":memory:" schema, kept in temp_dir_
  };
  std::vector<SchemaSpec> schemas_;
  std::vector<Resolved> resolved_;
  std::string temp_dir_;  // files of the ":memory:" schemas; removed with this object
  int max_cell_bytes_ = 16 << 20;
};

}  // namespace kyvo
