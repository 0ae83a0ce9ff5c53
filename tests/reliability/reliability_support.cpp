/*
 * Supplies the tests with a log scan for leaked secrets, the SQLSTATEs of a handle, whole-file
 * reading and SQL that fills a numbered table, all without shared state.
 */
#include "reliability_support.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "support/dm_fixture.h"

namespace zrel {

std::string find_secret(const std::string &log, const std::vector<std::string> &passwords) {
  for (const std::string &p : passwords) {
    // An empty password is skipped because it would be found in any log.
    if (!p.empty() && log.find(p) != std::string::npos) return "the password " + p;
  }
  // A linear scan: the logs of these tests run to tens of megabytes.
  size_t run = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (std::isxdigit(static_cast<unsigned char>(log[i]))) {
      // Reports as soon as a run reaches 64 digits, so a longer run counts too.
      if (++run == 64) return "a token or session id " + log.substr(i + 1 - 64, 64);
    } else {
      run = 0;
    }
  }
  return std::string();
}

std::vector<std::string> sqlstates(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<std::string> out;
  for (const auto &r : ztest::diag_records(type, handle)) out.push_back(r.sqlstate);
  return out;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string nums_seed_sql(int n) {
  // For n = 3 the rows are (1, 3, 'row-1') to (3, 9, 'row-3'). REPLACE lets a table that is
  // already filled be seeded again.
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(n) + ") INSERT OR REPLACE INTO nums SELECT x, x * 3, 'row-' || x FROM c";
}

}  // namespace zrel
