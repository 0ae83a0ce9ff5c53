// The bodies of the result entry points: column count and description, column attributes,
// column binding, fetch orientations and the row count.

#include <json/json.h>
#include <sqlext.h>

#include <algorithm>

#include "convert/server_types.h"
#include "convert/sqlnumeric.h"
#include "descriptor/descriptor.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "statement/describe.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// A result that comes with a warning still counts as usable. Any other code, such as SQL_NO_DATA
// or SQL_NEED_DATA, makes the callers below stop and hand it back unchanged.
bool succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

}  // namespace

// Comes first in num_result_cols, describe_col and col_attribute, which read the schema only after
// it. Success here does not promise a schema, so each of them tests has_schema() again and takes
// the column count as 0 without one.
SQLRETURN Statement::ensure_schema() {
  // Both tests matter: an executed statement that has no schema goes on to execute_for_describe()
  // rather than being reported as ready.
  if (state == SS_EXECUTED && has_schema()) return SQL_SUCCESS;
  if (state == SS_ALLOCATED) {
    // Nothing prepared: there is no result to describe (the Driver Manager normally stops this).
    add_error(ERR_FUNCTION_SEQUENCE);
    return SQL_ERROR;
  }
  // A prepared statement runs here, once: the next SQLExecute takes this result.
  return execute_for_describe();
}

SQLRETURN Statement::num_result_cols(SQLSMALLINT *count) {
  const SQLRETURN rc = ensure_schema();
  if (!succeeded(rc)) return rc;
  TRACE("Statement is a query, looking at schema.");
  // Without a schema (parameters still awaiting data at execution) the count is not known yet.
  const int n = has_schema() ? schema_num_columns() : 0;
  TRACE("Statement data has %d columns.", n);
  // The cap has to come before the narrowing cast: 40000 columns would otherwise turn into -25536
  // in 16 bits, where now 32767 is stored.
  store_sqlsmallint(count, static_cast<SQLSMALLINT>(std::min(n, 32767)));
  // Returning rc rather than plain SQL_SUCCESS lets a warning raised while the statement ran here
  // reach the application.
  return rc;
}

void Statement::describe_result_into_ird() {
  const int ncols = has_schema() ? std::min(schema_num_columns(), 32767) : 0;
  // The loop below only touches records 1 to ncols. Without the reset, going from a result of five
  // columns to one of three would leave records 4 and 5 describing the old result.
  impl_row_desc->set_entry_count(0);
  for (int column = 1; column <= ncols; ++column) {
    SPDescriptorRecord rec = impl_row_desc->get_record(static_cast<SQLSMALLINT>(column), true);
    if (!rec) return;  // allocation failed (logged); SQLDescribeCol still answers
    *rec = describe_column_record(result_set_schema, column);
  }
}

// The order matters: the new schema must be in place before the descriptor records are rebuilt,
// because describe_result_into_ird() reads result_set_schema. The swap leaves the old schema in
// the by-value parameter, which is destroyed on return.
void Statement::redescribe_result(Json::Value schema) {
  result_set_schema.swap(schema);
  result_columns.invalidate();
  describe_result_into_ird();
}

SQLRETURN Statement::describe_col(SQLUSMALLINT column, SQLWCHAR *name, SQLSMALLINT buffer_length,
                                  SQLSMALLINT *name_length, SQLSMALLINT *data_type,
                                  SQLULEN *column_size, SQLSMALLINT *decimal_digits,
                                  SQLSMALLINT *nullable) {
  SQLRETURN rc = ensure_schema();
  if (!succeeded(rc)) return rc;
  const int ncols = has_schema() ? schema_num_columns() : 0;
  // Column numbers start at 1, so 0 is refused here. Without a schema ncols is 0 and every number
  // is refused.
  if (column < 1 || column > ncols) {
    add_error(ERR_INVALID_DESC_INDEX);
    return SQL_ERROR;
  }
  rc = SQL_SUCCESS;

  const std::string utf8_name = schema_column_name(result_set_schema, column);
  const utf16string wide = utf8_to_utf16(utf8_name);
  // Counted in UTF-16 units of the whole name, even when the copy below is cut, so that the
  // application can tell how large a buffer it needs.
  const SQLSMALLINT length = static_cast<SQLSMALLINT>(std::min<size_t>(wide.size(), 32767));
  LOG("Column name is \"%s\", length is %d chars.  BufferLength is %d chars.", utf8_name.c_str(),
      static_cast<int>(wide.size()), buffer_length);
  if (name != nullptr) {
    if (buffer_length > 0) {
      // One unit of the buffer is kept back for the terminator: with a buffer of 4, "price" gives
      // n = 3 and "pri" is copied.
      const size_t n = std::min<size_t>(wide.size(), static_cast<size_t>(buffer_length - 1));
      store_units(name, wide.data(), n);
    }
    // Equality counts as truncation because the terminator needs a unit too: a 5-unit name is cut
    // in a buffer of 5 and fits in one of 6. Raising a negative length to 0 keeps the cast from
    // producing a huge size that would hide the truncation.
    if (wide.size() >= static_cast<size_t>(std::max<SQLSMALLINT>(buffer_length, 0))) {
      add_error(ERR_DATA_TRUNCATED, "String data, right truncated");
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  store_sqlsmallint(name_length, length);

  const ColumnDescription d = describe_schema_column(result_set_schema, column);
  if (data_type != nullptr) {
    *data_type = d.sql_type;
    LOG("Storing ODBC type %s (%d) for ZSQL type %d", sqltype_to_str(d.sql_type), d.sql_type,
        d.zsql_type);
  } else {
    LOG("DataTypePtr is NULL, not storing type info.");
  }
  if (column_size != nullptr) {
    *column_size = d.column_size;
    LOG("ColumnSizePtr is specified; stored %u for column size",
        static_cast<unsigned>(d.column_size));
  } else {
    LOG("ColumnSizePtr is NULL, not storing column size.");
  }
  // Only DECIMAL and NUMERIC columns report d.decimal_digits; a column of another type gets 0.
  if (decimal_digits != nullptr && (d.sql_type == SQL_DECIMAL || d.sql_type == SQL_NUMERIC)) {
    *decimal_digits = d.decimal_digits;
    LOG("DecimalDigitsPtr is specified; storing %d for decimal digits", d.decimal_digits);
  } else {
    store_sqlsmallint(decimal_digits, 0);
    LOG("DecimalDigitsPtr is NULL, or column type isn't a numeric type, not storing decimal "
        "digits. Set DecimalDigitsPtr = 0");
  }
  store_sqlsmallint(nullable, schema_column_nullable(result_set_schema, column));
  return rc;
}

SQLRETURN Statement::col_attribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER char_attr,
                                   SQLSMALLINT buffer_length, SQLSMALLINT *string_length,
                                   SQLLEN *numeric_attr) {
  const SQLRETURN rc = ensure_schema();
  if (!succeeded(rc)) return rc;
  const int ncols = has_schema() ? schema_num_columns() : 0;
  // Tested before the column range check, so column 0 is accepted for these fields and a statement
  // without a schema answers 0 instead of an index error.
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    // A property of the result, whatever the column number.
    if (numeric_attr != nullptr) *numeric_attr = ncols;
    return SQL_SUCCESS;
  }
  if (column < 1 || column > ncols) {
    add_error(ERR_INVALID_DESC_INDEX);
    return SQL_ERROR;
  }
  const ColumnAttribute a = column_attribute(result_set_schema, column, field);
  switch (a.kind) {
    case ColumnAttribute::kNumeric:
      if (numeric_attr != nullptr) *numeric_attr = a.number;
      return SQL_SUCCESS;
    case ColumnAttribute::kString: {
      const bool fitted =
          store_sqlwstr(static_cast<SQLWCHAR *>(char_attr), buffer_length, string_length, a.text);
      if (fitted) return SQL_SUCCESS;
      // A cut answer reports the length the whole text needs, so that the application can
      // size its buffer and ask again.
      const size_t full_bytes = utf8_to_utf16(a.text).size() * sizeof(SQLWCHAR);
      // Replaces the length with one in bytes, unlike describe_col, which counts units. A 20-unit
      // text reports 40; one of 20000 units needs 40000 and is capped at 32766, the largest even
      // SQLSMALLINT, so the figure remains a whole number of 2-byte units.
      store_sqlsmallint(string_length,
                        static_cast<SQLSMALLINT>(std::min<size_t>(full_bytes, 32766)));
      add_error(ERR_DATA_TRUNCATED, "String data, right truncated");
      return SQL_SUCCESS_WITH_INFO;
    }
    case ColumnAttribute::kUnsupported:
    default:
      LOG_WARN("Unrecognized/unsupported field ID %s (%u).", colattr_to_str(field), field);
      add_error(ERR_NOT_IMPLEMENTED);
      return SQL_ERROR;
  }
}

SQLRETURN Statement::bind_col(SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                              SQLLEN buffer_length, SQLLEN *strlen_or_ind) {
  // The check precedes the cast below, since SQLUSMALLINT reaches 65535 and a larger number would
  // become negative as SQLSMALLINT.
  if (column > 32767) {
    // No descriptor record can carry this number.
    add_error(ERR_INVALID_DESC_INDEX);
    return SQL_ERROR;
  }
  const SQLSMALLINT number = static_cast<SQLSMALLINT>(column);
  // A null target means unbind, whatever the other arguments hold.
  if (target == nullptr) {
    LOG("Removing column binding for column %u.", column);
    app_row_desc->remove_record(column);
    return SQL_SUCCESS;
  }
  LOG("Creating a new column binding for column %u.", column);
  SPDescriptorRecord rec = app_row_desc->get_record(number, true);
  if (!rec) {
    LOG_ERROR("Couldn't allocate a column-binding descriptor record.");
    add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  rec->set_value_type(target_type);
  if (target_type == SQL_C_NUMERIC) {
    // A numeric binding starts from the default precision and scale 0, which SQLSetDescField
    // may then change.
    rec->precision = kDefaultNumericPrecision;
    rec->scale = 0;
  }
  rec->octet_length = buffer_length;
  // Only the addresses are kept, so the application's buffers must outlive the binding.
  rec->data_ptr = target;
  // SQLBindCol has a single argument for both the length and the null indicator, so both
  // descriptor fields point at the same variable.
  rec->indicator_ptr = strlen_or_ind;
  rec->octet_length_ptr = strlen_or_ind;
  return SQL_SUCCESS;
}

// With use_ird the row count and status array come from the implementation row descriptor and the
// last two arguments are ignored; otherwise those arguments are used.
SQLRETURN Statement::fetch_scroll(SQLSMALLINT orientation, SQLLEN offset, bool use_ird,
                                  SQLULEN *rows_fetched_ptr, SQLUSMALLINT *row_status) {
  TRACE("Fetch orientation %s (%d), offset %ld", fetchorient_to_str(orientation), orientation,
        static_cast<long>(offset));
  if (scrolling) {
    return use_ird ? scroll_fetch(orientation, offset, impl_row_desc->get_rows_processed_ptr(),
                                  impl_row_desc->get_array_status_ptr())
                   : scroll_fetch(orientation, offset, rows_fetched_ptr, row_status);
  }
  if (orientation == SQL_FETCH_FIRST) {
    // A forward-only cursor can still go back to its first row: the page at row 0.
    const SQLRETURN rc = goto_row(0);
    // A failed rewind must end the call here, or the fetch below would read from wherever the
    // cursor stands.
    if (!succeeded(rc)) return rc;
  } else if (orientation != SQL_FETCH_NEXT) {
    add_error(
        ERR_FETCH_TYPE_OUT_OF_RANGE,
        "Fetch orientation %s (%d) needs a scrollable cursor: set SQL_ATTR_CURSOR_TYPE to "
        "SQL_CURSOR_STATIC (or SQL_ATTR_CURSOR_SCROLLABLE to SQL_SCROLLABLE) before executing",
        fetchorient_to_str(orientation), orientation);
    return SQL_ERROR;
  }
  // SQL_FETCH_FIRST and SQL_FETCH_NEXT meet here, the former after its rewind; offset plays no
  // part for a forward-only cursor.
  return use_ird ? fetch_and_process_rows() : fetch_and_process_rows(rows_fetched_ptr, row_status);
}

// Reports total_rows as it stands: unlike num_result_cols, it does not run a prepared statement to
// find out.
SQLRETURN Statement::row_count(SQLLEN *count) {
  if (count != nullptr) *count = static_cast<SQLLEN>(total_rows);
  return SQL_SUCCESS;
}

}  // namespace zodbc
