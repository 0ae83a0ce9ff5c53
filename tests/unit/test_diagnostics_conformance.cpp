// The log lines of the diagnostic lookups and of SQLGetDiagFieldW's refusals, with their
// levels; reading a record never changes the records.

#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "diag/diagnostics.h"
#include "driver/alloc.h"
#include "driver/driver_state.h"
#include "driver/env.h"
#include "support/log_capture.h"

using namespace zodbc;
using ztest::LogCapture;

TEST(DiagnosticsConformance, LookupLogLines) {
  SQLHANDLE env_handle = nullptr;
  ASSERT_EQ(odbc_alloc_env(&env_handle), SQL_SUCCESS);
  // The cases work on the raw handle; this pointer to the same environment is needed to plant a
  // record and to count the records at the end.
  SPEnvironment env = DriverState::singleton().handle_to_env(env_handle);
  ASSERT_TRUE(env);
  // Gives the environment exactly one record, so record 1 exists for the field lookups and its
  // SQLSTATE is the HYC00 of the last case.
  env->add_error(ERR_NOT_IMPLEMENTED);
  int anything = 0;

  struct Case {
    const char *what;
    // A plain function pointer is enough because the lambdas capture nothing; what they need comes
    // in through the two arguments.
    bool (*call)(SQLHANDLE env, void *any);  // true when the call gave what it should
    std::string line;
  };
  const std::vector<Case> cases = {
      {"unknown kind, error context",
       [](SQLHANDLE, void *any) { return get_error_context(99, any) == nullptr; },
       "[WARN ] get_error_context():  No error context for HandleType=99\n"},
      {"unknown kind, connection",
       [](SQLHANDLE, void *any) { return get_conn_from_handle(99, any) == nullptr; },
       "[WARN ] get_conn_from_handle():  Unrecognized HandleType=99\n"},
      {"unhandled diagnostic field",
       [](SQLHANDLE h, void *) {
         // The 7 must survive: a refused field may not store anything in the caller's variable.
         SQLLEN rows = 7;
         return get_diag_field(SQL_HANDLE_ENV, h, 1, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr) ==
                    SQL_ERROR &&
                rows == 7;
       },
       "[INFO ] Unhandled DiagIdentifier value 3\n"},
      {"record number zero",
       [](SQLHANDLE h, void *) {
         return get_diag_field(SQL_HANDLE_ENV, h, 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr) ==
                SQL_ERROR;
       },
       "[INFO ] RecNumber 0 must be > 0; returning SQL_ERROR\n"},
      {"SQLSTATE of a record",
       [](SQLHANDLE h, void *) {
         // Five characters and the terminator; sizeof passes the size in bytes, not in characters.
         SQLWCHAR state[6];
         return get_diag_field(SQL_HANDLE_ENV, h, 1, SQL_DIAG_SQLSTATE, state, sizeof(state),
                               nullptr) == SQL_SUCCESS;
       },
       "[TRACE] SQLSTATE for record 1 is HYC00\n"},
  };
  for (const Case &c : cases) {
    // A new capture for each case, so the count below covers this call alone and a line logged
    // twice fails as much as a missing one.
    LogCapture log;
    EXPECT_TRUE(c.call(env_handle, &anything)) << c.what;
    EXPECT_EQ(log.count(c.line), 1u) << c.what << "\n" << log.text();
  }
  // Reading changed nothing.
  EXPECT_EQ(env->count_errors(), 1);
  // Drops the test's own reference before the handle is freed.
  env.reset();
  EXPECT_EQ(odbc_free_env(env_handle), SQL_SUCCESS);
}
