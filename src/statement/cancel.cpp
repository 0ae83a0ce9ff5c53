// Cancellation without any call lock: resolve the handle through the registry and set the
// statements' atomic flags; the running request notices the flag and fails in its own thread.

#include "connection/connection.h"
#include "driver/driver_state.h"
#include "driver/log.h"
#include "statement/cancel_frame.h"
#include "statement/statement.h"

namespace zodbc {

SQLRETURN cancel_statement_handle(SQLHANDLE handle) {
  SPStatement stmt = DriverState::singleton().handle_to_stmt(handle);
  if (!stmt) return SQL_INVALID_HANDLE;
  stmt->cancel();
  return SQL_SUCCESS;
}

SQLRETURN cancel_handle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  switch (handle_type) {
    case SQL_HANDLE_STMT:
      return cancel_statement_handle(handle);
    case SQL_HANDLE_DBC: {
      SPConnection conn = DriverState::singleton().handle_to_conn(handle);
      if (!conn) return SQL_INVALID_HANDLE;
      conn->cancel_all_statements();
      return SQL_SUCCESS;
    }
    default:
      LOG_ERROR("Unrecognized handle type, reporting error.");
      return SQL_ERROR;
  }
}

}  // namespace zodbc
