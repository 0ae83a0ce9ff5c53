// One client of the page memory test, in a process of its own so that its peak memory is the
// driver's: connects to DSN through the Driver Manager, runs one query and fetches until the
// end or an error, and prints "growth_kb=N state=S" where N is the peak resident memory during
// the query above what the process held before it (kB) and S the first record's SQLSTATE of
// the call that ended the fetch ("" when it ended with the result).
//
//   zodbc_page_memory_client DSN
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long status_kb(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

std::string state_of(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0}, message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &len)))
    return "";
  std::fprintf(stderr, "%s %s\n", state, message);
  return reinterpret_cast<char *>(state);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR *>(argv[1]), SQL_NTS,
                                reinterpret_cast<SQLCHAR *>(const_cast<char *>("user")), SQL_NTS,
                                reinterpret_cast<SQLCHAR *>(const_cast<char *>("pw")), SQL_NTS))) {
    std::printf("connect failed %s\n", state_of(SQL_HANDLE_DBC, dbc).c_str());
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  // The peak from here on: writing 5 to clear_refs resets it to the current resident size.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = status_kb("VmRSS:");
  std::string state;
  SQLRETURN rc =
      SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>("SELECT a")), SQL_NTS);
  for (int i = 0; SQL_SUCCEEDED(rc) && i < 1000000; ++i) rc = SQLFetch(stmt);
  if (rc != SQL_NO_DATA) state = state_of(SQL_HANDLE_STMT, stmt);
  const long peak = status_kb("VmHWM:");
  std::printf("growth_kb=%ld state=%s\n", peak - before, state.c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
