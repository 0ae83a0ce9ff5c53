#pragma once
// Small helpers shared by the result-reading tests (fetch, get data, results, cancel).

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dm_fixture.h"
#include "support/kyvo_local.h"
#include "support/wide.h"

namespace ztest {

using Clock = std::chrono::steady_clock;

// Seconds from t to now, for the bounds that show a call ended in time.
inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

inline SQLRETURN exec_direct(SQLHSTMT stmt, const std::string &sql) {
  return SQLExecDirectW(stmt, (SQLWCHAR *)W(sql).c_str(), SQL_NTS);
}

inline SQLRETURN prepare(SQLHSTMT stmt, const std::string &sql) {
  return SQLPrepareW(stmt, (SQLWCHAR *)W(sql).c_str(), SQL_NTS);
}

inline SQLRETURN set_stmt_attr(SQLHSTMT stmt, SQLINTEGER attr, SQLULEN value) {
  return SQLSetStmtAttrW(stmt, attr, reinterpret_cast<SQLPOINTER>(value), 0);
}

inline SQLRETURN set_stmt_ptr(SQLHSTMT stmt, SQLINTEGER attr, void *ptr) {
  return SQLSetStmtAttrW(stmt, attr, ptr, 0);
}

// The lines of the service's request log that request a page of rows ("...?start=...").
inline std::vector<std::string> page_requests(const std::string &service_log) {
  std::vector<std::string> out;
  std::istringstream in(service_log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" GET ") != std::string::npos && line.find("start=") != std::string::npos)
      out.push_back(line);
  }
  return out;
}

// Lines of the service's request log with the given method.
// The service writes a request's log line after answering it: wait (bounded) until the log
// stops growing, so that a count taken right after a call includes that call's requests.
inline std::string settled_log(const KyvoLocal &service) {
  std::string last = service.service_log();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string now = service.service_log();
    if (now == last) break;
    last = std::move(now);
  }
  return last;
}

inline size_t count_requests(const std::string &service_log, const std::string &method) {
  size_t n = 0;
  std::istringstream in(service_log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + method + " ") != std::string::npos) ++n;
  }
  return n;
}

// The settled log once it holds at least `at_least` requests of `method` (or after a bounded
// wait): a cursor's release goes out on its sender's thread beside the calls that follow the
// close, so it may reach the service's log after those calls have returned.
inline std::string log_with(const KyvoLocal &service, const std::string &method, size_t at_least) {
  for (int i = 0; i < 500 && count_requests(service.service_log(), method) < at_least; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return settled_log(service);
}

// The first diagnostic record's SQLSTATE on a statement, "" when there is none.
inline std::string first_sqlstate(SQLHSTMT stmt) {
  auto recs = diag_records(SQL_HANDLE_STMT, stmt);
  return recs.empty() ? std::string() : recs[0].sqlstate;
}

}  // namespace ztest
