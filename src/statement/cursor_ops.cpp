// The bodies of SQLCloseCursor and SQLFreeStmt: giving the server cursor back and dropping
// column or parameter bindings.

#include <sqlext.h>

#include "descriptor/descriptor.h"
#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

// Closing without an open cursor is an error here, recorded on the statement, and close_cursor is
// not reached. free_stmt with SQL_CLOSE skips this check and calls close_cursor directly.
SQLRETURN Statement::close_cursor_checked() {
  if (!has_open_cursor()) {
    add_error(ERR_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }
  return close_cursor();
}

SQLRETURN Statement::free_stmt(SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE:
      LOG("Closing cursor.");
      return close_cursor();
    case SQL_UNBIND:
      LOG("Unbinding all column bindings.");
      // Works on the descriptor itself, so an application-allocated one shared with other
      // statements loses its column bindings for them too. The cursor is not touched.
      app_row_desc->set_entry_count(0);
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      LOG("Resetting all parameter bindings.");
      app_param_desc->set_entry_count(0);
      return SQL_SUCCESS;
    // An unknown option changes no cursor or binding; it only logs and adds a record.
    default:
      LOG_ERROR("Unsupported Option value %u", option);
      add_error(ERR_S1_OPTION_TYPE_RANGE,
                "Option type out of range: %u is not SQL_CLOSE, SQL_DROP, SQL_UNBIND or "
                "SQL_RESET_PARAMS",
                static_cast<unsigned>(option));
      return SQL_ERROR;
  }
}

}  // namespace zodbc
