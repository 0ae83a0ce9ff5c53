// SQLGetData: one column of the current row into the application's buffer. A long character
// value is delivered in pieces: a call after a truncated one continues where it stopped, and
// the call after the last piece reports SQL_NO_DATA.

#include <json/json.h>
#include <sqlext.h>

#include "convert/column_conversion.h"
#include "descriptor/descriptor.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

SQLRETURN Statement::get_data(SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                              SQLLEN buffer_length, SQLLEN *strlen_or_ind) {
  // SQL_C_NUMERIC gets the default precision and scale 0; SQL_ARD_TYPE the type, precision and
  // scale of the column's ARD record.
  NumericShape numeric;
  if (target_type == SQL_ARD_TYPE) {
    SPDescriptorRecord ard_rec;
    if (column >= 1 && column <= 32767)
      ard_rec = app_row_desc->get_record(static_cast<SQLSMALLINT>(column), false);
    if (!ard_rec || ard_rec->concise_type == 0 || ard_rec->concise_type == SQL_C_DEFAULT) {
      add_error(ERR_INVALID_APP_BUFFER_TYPE,
                "SQL_ARD_TYPE for column %u, whose ARD record names no C type: bind the column "
                "or set its SQL_DESC_CONCISE_TYPE first",
                static_cast<unsigned>(column));
      return SQL_ERROR;
    }
    target_type = ard_rec->concise_type;
    numeric.precision = ard_rec->precision;
    numeric.scale = ard_rec->scale;
  }
  if (target_type == SQL_C_DEFAULT) {
    add_error(ERR_NOT_IMPLEMENTED, "SQL_C_DEFAULT not yet implemented");
    return SQL_ERROR;
  }
  // The row of the rowset the cursor stands on (its first, or the one SQLSetPos named).
  RowView row;
  if (!rowset_row(setpos_index, row)) {
    if (rowset.isNull()) {
      add_error(ERR_GENERAL_ERROR, "Statement has no result data");
      return SQL_ERROR;
    }
    // Executed but not yet fetched, or fetched past the end: there is no current row whose
    // values could be read (reading one would report values of another row, or nulls).
    add_error(ERR_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }

  // A different column, or the same one in another type, starts from the value's beginning.
  GetDataState &piece = get_data_state();
  if (piece.column != column || get_data_target_type != target_type) {
    piece.column = column;
    piece.offset = 0;
    get_data_target_type = target_type;
  }

  const ResultColumns &columns = get_result_columns();
  if (column < 1 || static_cast<int>(column) > columns.count()) {
    LOG("ColumnNumber wasn't in the range [1, %d] (got %d)", columns.count(),
        static_cast<int>(column));
    add_error(ERR_INVALID_DESC_INDEX);
    return SQL_ERROR;
  }
  const Logger &logger = Logger::singleton();
  const bool trace = logger.would_log(LL_TRACE);
  if (trace)
    TRACE("Attempting to write value for row %u, column %u, target type %s (%d)", 0u,
          static_cast<unsigned>(column), sqlctype_to_str(target_type),
          static_cast<int>(target_type));
  const ColumnTarget &planned = get_data_targets.resolve(
      column, columns.type(column), target_type, target, buffer_length, strlen_or_ind, numeric,
      logger.would_log(LL_INFO), trace, get_data_record);
  return store_column_value(*this, conversion_options, planned, row[column - 1u], 0, &piece.offset);
}

}  // namespace zodbc
