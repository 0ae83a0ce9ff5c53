// SQLEndTran: commit or roll back on one connection or on every connection of an environment.

#include <sql.h>

#include "connection/connection.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "driver/env.h"

using namespace zodbc;

// The completion type is not checked here for a connection: end_transaction refuses anything but
// SQL_COMMIT and SQL_ROLLBACK with SQL_ERROR.
extern "C" SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                        SQLSMALLINT CompletionType) {
  return locked_entry(
      {"SQLEndTran", "%s (%d), %lx, %s (%d)"},
      [&]() -> SQLRETURN {
        if (HandleType == SQL_HANDLE_ENV) {
          LockedHandle<Environment> env(Handle);
          if (!env) return SQL_INVALID_HANDLE;
          env->clear_errors();
          return run_guarded(
              *env, [&](Environment &e) { return e.end_all_transactions(CompletionType); }, *env,
              "SQLEndTran");
        }
        if (HandleType == SQL_HANDLE_DBC) {
          // This must come before the handle is locked. Locking waits for a call that another
          // thread is running on the connection, and cancelling that call's statements first keeps
          // the wait short.
          if (SPConnection running = DriverState::singleton().handle_to_conn(Handle))
            running->stop_calls_of_other_threads();
          LockedHandle<Connection> conn(Handle);
          if (!conn) return SQL_INVALID_HANDLE;
          // Records of the previous call are dropped once the handle is locked, so what the
          // application reads afterwards belongs to this call.
          conn->clear_errors();
          return run_guarded(
              *conn, [&](Connection &c) { return c.end_transaction(CompletionType); }, *conn,
              "SQLEndTran");
        }
        return SQL_INVALID_HANDLE;  // neither an environment nor a connection
      },
      handle_type_to_str(HandleType), static_cast<int>(HandleType),
      reinterpret_cast<unsigned long>(Handle), txend_to_str(CompletionType),
      static_cast<int>(CompletionType));
}
