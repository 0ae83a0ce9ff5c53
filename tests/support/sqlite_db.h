#pragma once
// A SQLite database file that a test seeds before the service starts and reads afterwards to
// check what the driver wrote through the service.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace ztest {

class SqliteDb {
 public:
  explicit SqliteDb(const std::string &path);
  ~SqliteDb();
  SqliteDb(const SqliteDb &) = delete;
  SqliteDb &operator=(const SqliteDb &) = delete;

  void exec(const std::string &sql);  // throws std::runtime_error with SQLite's message
  // Rows of text values ("NULL" for SQL NULL).
  std::vector<std::vector<std::string>> query(const std::string &sql);
  std::string scalar(const std::string &sql);
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  sqlite3 *db_ = nullptr;
};

}  // namespace ztest
