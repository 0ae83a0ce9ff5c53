/*
 * Wraps one SQLite connection for seeding and checking a database: exec() runs SQL for its effect,
 * query() returns rows as text, and scalar() takes the first cell of a query.
 */
#include "support/sqlite_db.h"

#include <stdexcept>

namespace ztest {

SqliteDb::SqliteDb(const std::string &path) : path_(path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle that has to be closed, after its message is copied.
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("sqlite3_open " + path + ": " + msg);
  }
  // Waits up to 5 seconds for a lock held by another connection.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteDb::~SqliteDb() {
  sqlite3_close(db_);
}

void SqliteDb::exec(const std::string &sql) {
  char *err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    // SQLite allocated this message, so sqlite3_free releases it, once msg holds a copy.
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg + " in: " + sql);
  }
}

std::vector<std::vector<std::string>> SqliteDb::query(const std::string &sql) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_) + " in: " + sql);
  }
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char *text = sqlite3_column_text(stmt, i);
      row.push_back(text ? reinterpret_cast<const char *>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string SqliteDb::scalar(const std::string &sql) {
  auto rows = query(sql);
  // No rows gives an empty string, while SQL NULL gives "NULL".
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

}  // namespace ztest
