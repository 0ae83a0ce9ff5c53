#pragma once
// The frame of SQLCancel and SQLCancelHandle. They must return at once even while another
// thread holds the connection's call lock for a long request of the same statement, so this
// frame takes no call lock: it logs (the logger has its own lock), runs work, whose handle
// lookups go through the registry's own small lock, and logs again. The handle's diagnostics
// are left alone: they belong to whatever the other thread is running.

#include <sql.h>

#include <string>

#include "driver/entry_frame.h"

namespace zodbc {

template <typename Work, typename... Args>
SQLRETURN unlocked_entry(const EntrySpec &spec, Work &&work, Args... args) noexcept {
  try {
    log_entry_line(spec, "Entering", nullptr, args...);
    SQLRETURN rc = SQL_ERROR;
    try {
      rc = work();
    } catch (...) {
      rc = SQL_ERROR;  // no record: writing diagnostics needs the call lock
    }
    if (Logger::singleton().would_log(spec.level)) {
      std::string suffix = rc_suffix(spec.exit_style, rc);
      log_entry_line(spec, "Leaving", &suffix, args...);
    }
    return rc;
  } catch (...) {
    return SQL_ERROR;
  }
}

// Sets the cancellation flag of the statement behind handle: SQL_SUCCESS, or
// SQL_INVALID_HANDLE when it is not a registered statement.
SQLRETURN cancel_statement_handle(SQLHANDLE handle);
// SQLCancelHandle: a statement as above, a connection cancels all its statements; any other
// handle type is SQL_ERROR without a record.
SQLRETURN cancel_handle(SQLSMALLINT handle_type, SQLHANDLE handle);

}  // namespace zodbc
