#pragma once
// Failure handling shared by the ODBC benchmark programs: a failed call prints the handle's
// diagnostic records under the program's name and ends the program with status 1.

#include <errno.h>
#include <sql.h>

#include <cstdio>
#include <cstdlib>

namespace zbench {

[[noreturn]] inline void fail(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
  std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name, what);
  SQLCHAR state[6], text[1024];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len)))
      break;
    std::fprintf(stderr, "  %s %s\n", state, text);
  }
  std::exit(1);
}

inline void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char *what) {
  if (!SQL_SUCCEEDED(rc)) fail(type, handle, what);
}

}  // namespace zbench
