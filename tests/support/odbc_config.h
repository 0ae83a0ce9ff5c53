#pragma once
// A private unixODBC configuration for one test process: a temporary directory with its own
// odbcinst.ini (registering libzodbc.so as driver "ZODBC" with Threading=0) and odbc.ini, and
// the environment variables that point the Driver Manager and the installer library at them.

#include <map>
#include <string>

namespace ztest {

constexpr const char *kDriverName = "ZODBC";

class OdbcConfig {
 public:
  // Creates the directory and the two files, and points ODBCSYSINI/ODBCINSTINI/ODBCINI/HOME at
  // them. Call before the first Driver Manager call of the process.
  OdbcConfig();
  ~OdbcConfig();
  OdbcConfig(const OdbcConfig &) = delete;
  OdbcConfig &operator=(const OdbcConfig &) = delete;

  const std::string &dir() const { return dir_; }
  std::string odbc_ini_path() const { return dir_ + "/odbc.ini"; }
  std::string odbcinst_ini_path() const { return dir_ + "/odbcinst.ini"; }
  std::string log_path() const { return dir_ + "/zodbc.log"; }

  // Adds (or replaces) a DSN section in odbc.ini with Driver=ZODBC and the given keys.
  void add_dsn(const std::string &name, const std::map<std::string, std::string> &keys);
  std::string read_file(const std::string &path) const;

 private:
  std::string dir_;
};

// The process-wide configuration, created on first use (tests of one binary share it).
OdbcConfig &odbc_config();

}  // namespace ztest
