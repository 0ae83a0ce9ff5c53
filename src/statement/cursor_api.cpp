// Exported entry points that end the use of a result or interrupt running work.

#include <sql.h>
#include <sqlext.h>

#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "statement/cancel_frame.h"
#include "statement/statement.h"

using zodbc::EntrySpec;
using zodbc::ExitStyle;
using zodbc::Statement;

extern "C" {

// Fails with an invalid cursor state when no cursor is open; SQLFreeStmt with SQL_CLOSE reaches
// close_cursor without that check.
SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return zodbc::handle_entry<Statement>(
      StatementHandle, EntrySpec{"SQLCloseCursor", "%lx", ExitStyle::kNamedRc},
      [&](Statement &s) { return s.close_cursor_checked(); }, (unsigned long)StatementHandle);
}

// Option is logged by name and by number. SQL_UNBIND and SQL_RESET_PARAMS only empty the
// application's row or parameter descriptor and leave the cursor alone.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return zodbc::handle_entry<Statement>(
      StatementHandle, EntrySpec{"SQLFreeStmt", "%08lx, %s (%u)", ExitStyle::kNamedRc},
      [&](Statement &s) { return s.free_stmt(Option); }, (unsigned long)StatementHandle,
      zodbc::freestmtopt_to_str(Option), (unsigned)Option);
}

// SQL_SUCCESS means the flag was set, not that the running request has already stopped.
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  return zodbc::unlocked_entry(
      EntrySpec{"SQLCancel", "%08lx", ExitStyle::kNamedRc},
      [&] { return zodbc::cancel_statement_handle(StatementHandle); },
      (unsigned long)StatementHandle);
}

// For a connection this flags all its statements; the handle is looked up inside the work, under
// the registry's own lock.
SQLRETURN SQL_API SQLCancelHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle) {
  return zodbc::unlocked_entry(
      EntrySpec{"SQLCancelHandle", "%s (%d), %08lx", ExitStyle::kNamedRc},
      [&] { return zodbc::cancel_handle(HandleType, InputHandle); },
      zodbc::handle_type_to_str(HandleType), (int)HandleType, (unsigned long)InputHandle);
}

}  // extern "C"
