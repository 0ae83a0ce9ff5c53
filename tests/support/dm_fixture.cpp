/*
 * Reads ODBC diagnostics and owns the environment and connection handles of a test. diag_records
 * does the reading; diag_text and has_sqlstate are built on it. SetUp creates the environment,
 * alloc_dbc hangs connections on it and remembers them, and TearDown releases the connections
 * first and the environment last.
 */
#include "support/dm_fixture.h"

#include <sqlucode.h>

namespace ztest {

std::vector<DiagRecord> diag_records(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  // Record numbers start at 1, and the first number without a record ends the loop.
  for (SQLSMALLINT rec = 1; rec < 100; ++rec) {
    SQLWCHAR state[6] = {0};
    SQLWCHAR message[4096] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, rec, state, &native, message,
                                  sizeof(message) / sizeof(message[0]), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    out.push_back(DiagRecord{U8(state), native, U8(message)});
  }
  return out;
}

std::string diag_text(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::string text;
  for (const auto &r : diag_records(handle_type, handle)) {
    if (!text.empty()) text += "; ";
    text += r.sqlstate + " " + std::to_string(r.native) + " " + r.message;
  }
  return text.empty() ? "(no diagnostics)" : text;
}

bool has_sqlstate(SQLSMALLINT handle_type, SQLHANDLE handle, const std::string &sqlstate) {
  for (const auto &r : diag_records(handle_type, handle)) {
    if (r.sqlstate == sqlstate) return true;
  }
  return false;
}

void DmTest::SetUp() {
  // Builds the private configuration before the first Driver Manager call can read another one.
  odbc_config();
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
}

SQLHDBC DmTest::alloc_dbc() {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  EXPECT_ODBC_OK(rc, SQL_HANDLE_ENV, env);
  // A failed allocation is not recorded, so TearDown meets no null handle.
  if (SQL_SUCCEEDED(rc)) dbcs.push_back(dbc);
  return dbc;
}

void DmTest::TearDown() {
  for (SQLHDBC dbc : dbcs) {
    // A connected handle cannot be freed, hence the disconnect; on an unconnected one it merely
    // fails.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  dbcs.clear();
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  env = SQL_NULL_HENV;
}

}  // namespace ztest
