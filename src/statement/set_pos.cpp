// SQLSetPos: SQL_POSITION makes a row of the current rowset the one SQLGetData reads and
// SQL_ATTR_ROW_NUMBER reports. Cursors are read-only: no other operation is offered.

#include <sqlext.h>

#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

// All checks come before the first change, so a refused call leaves the position and any
// SQLGetData progress as they were.
SQLRETURN Statement::set_pos(SQLULEN row_number, SQLUSMALLINT operation, SQLUSMALLINT lock_type) {
  if (operation != SQL_POSITION) {
    add_error(ERR_NOT_IMPLEMENTED,
              "SQLSetPos supports SQL_POSITION only: cursors are read-only; change data with "
              "UPDATE or DELETE statements");
    return SQL_ERROR;
  }
  if (lock_type != SQL_LOCK_NO_CHANGE) {
    add_error(ERR_NOT_IMPLEMENTED,
              "SQLSetPos supports SQL_LOCK_NO_CHANGE only: rows are not locked");
    return SQL_ERROR;
  }
  const int rows = rowset_row_count();
  if (rows == 0) {
    add_error(ERR_INVALID_CURSOR_STATE, "No rowset to position in: fetch one first");
    return SQL_ERROR;
  }
  // Zero must be stopped here: row_number - 1 below would wrap around in the unsigned type.
  if (row_number == 0) {
    add_error(ERR_INVALID_CURSOR_POSITION,
              "SQL_POSITION needs one row of the rowset: RowNumber 1 to %d", rows);
    return SQL_ERROR;
  }
  // Compared in the wide unsigned type before narrowing to int, so that a huge number cannot wrap
  // into a valid row.
  if (row_number > static_cast<SQLULEN>(rows)) {
    add_error(ERR_ROW_VALUE_OUT_OF_RANGE, "RowNumber %lu is beyond the %d row%s of the rowset",
              static_cast<unsigned long>(row_number), rows, rows == 1 ? "" : "s");
    return SQL_ERROR;
  }
  TRACE("Positioned on row %lu of the rowset", static_cast<unsigned long>(row_number));
  setpos_index = static_cast<int>(row_number - 1);
  // SQLGetData progress belongs to the row just left, so it is dropped even when the same row is
  // chosen again.
  reset_get_data_state();
  return SQL_SUCCESS;
}

}  // namespace zodbc
