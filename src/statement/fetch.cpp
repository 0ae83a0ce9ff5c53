// Moving through a result: the cursor position within the held page, paging forward, block
// fetches into the bound column arrays and the row-status outputs.

#include <json/json.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "connection/connection.h"
#include "convert/column_conversion.h"
#include "descriptor/descriptor.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "statement/bound_rows.h"
#include "statement/statement.h"

namespace zodbc {

SQLUSMALLINT Statement::get_row_status(SQLRETURN code) {
  switch (code) {
    case SQL_SUCCESS:
      return SQL_ROW_SUCCESS;
    case SQL_SUCCESS_WITH_INFO:
      return SQL_ROW_SUCCESS_WITH_INFO;
    case SQL_NO_DATA:
      return SQL_ROW_NOROW;
    default:
      return SQL_ROW_ERROR;
  }
}

SQLRETURN Statement::advance_row() {
  if (state != SS_EXECUTED) {
    // The Driver Manager's sequence checks normally keep this from happening.
    add_error(ERR_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }
  // At the end the cursor stands after the page's last row, so that SQLGetData finds no row
  // instead of the last one again.
  auto past_end = [this]() -> SQLRETURN {
    row_index_in_rowset = rowset_size();
    reset_get_data_state();
    return SQL_NO_DATA;
  };
  // The page request waits as long as the query time-out allows; a page that comes back empty
  // although the result is not known to be exhausted then means the query ran out of time, not
  // that it has no more rows.
  auto timed_out_or_past_end = [this, &past_end]() -> SQLRETURN {
    if (query_timeout > 0 && total_rows == -1) {
      LOG_ERROR("No rows arrived within the query time-out of %lu seconds",
                static_cast<unsigned long>(query_timeout));
      add_error(ERR_TIMEOUT_EXPIRED, "Query timed out: no rows arrived within %lu seconds",
                static_cast<unsigned long>(query_timeout));
      return SQL_ERROR;
    }
    return past_end();
  };
  // An empty page of an unfinished result is asked for again (fetch_rowset_until_rows).
  auto fetch_page = [this](int start) { return fetch_rowset_until_rows(start); };
  SQLRETURN rc = SQL_SUCCESS;
  if (rowset_start == -1) {
    rc = fetch_page(0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    if (total_rows == 0) {
      LOG("Fetched rowset at the start of the result-set, and there are no rows to traverse.  "
          "Sorry, ODBC app.");
      return past_end();
    }
  } else if (row_index_in_rowset + 1 >= rowset_size() && rowset_size() == 0) {
    // An empty page (the first one, read when the statement was executed): asking again from
    // the same start would return it again, unless the result goes on.
    if (total_rows != -1 || query_timeout > 0) return timed_out_or_past_end();
    rc = fetch_page(rowset_start);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  } else if (row_index_in_rowset + 1 >= rowset_size()) {
    const int next = rowset_start + rowset_size();
    if (total_rows != -1 && total_rows <= next) return past_end();
    rc = fetch_page(next);
    if (total_rows == next) return past_end();
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  }
  if (row_index_in_rowset + 1 >= rowset_size()) {
    // A page without rows although the result is not known to be exhausted: end here rather
    // than read a row that is not there.
    LOG("The service returned no rows at result row %d; treating the result as exhausted.",
        rowset_start + row_index_in_rowset + 1);
    return timed_out_or_past_end();
  }
  ++row_index_in_rowset;
  reset_get_data_state();
  return rc;
}

SQLRETURN Statement::goto_row(int row) {
  if (state != SS_EXECUTED) {
    add_error(ERR_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }
  reset_get_data_state();
  if (rowset_start != -1 && rowset_start <= row && row < rowset_start + rowset_size()) {
    row_index_in_rowset = row - rowset_start - 1;
    return SQL_SUCCESS;
  }
  return fetch_rowset(row, -1);
}

SQLRETURN Statement::fetch_and_process_rows() {
  if (scrolling)
    return scroll_fetch(SQL_FETCH_NEXT, 0, impl_row_desc->get_rows_processed_ptr(),
                        impl_row_desc->get_array_status_ptr());
  return fetch_and_process_rows(impl_row_desc->get_rows_processed_ptr(),
                                impl_row_desc->get_array_status_ptr());
}

SQLRETURN Statement::fetch_and_process_rows(SQLULEN *rows_fetched_ptr, SQLUSMALLINT *row_status) {
  SQLRETURN result = SQL_NO_DATA;
  block_first_row = -1;
  block_rows = 0;
  setpos_index = 0;
  block_pages.clear();
  if (rows_fetched_ptr != nullptr) *rows_fetched_ptr = 0;
  const SQLULEN n = app_row_desc->get_array_size() > 0 ? app_row_desc->get_array_size() : 1;
  // Tested once here: an application reading row by row fetches once per row.
  const bool log = Logger::singleton().would_log(LL_INFO);
  const bool trace = Logger::singleton().would_log(LL_TRACE);
  if (log) LOG("Trying to fetch %lu row%s.", static_cast<unsigned long>(n), n > 1 ? "s" : "");
  if (n == 1 && total_rows == 0) return SQL_NO_DATA;

  // The bindings and conversion settings are read after the first row is positioned: that
  // row may bring the first page, and with it the schema the column types come from. The plan
  // is the statement's, kept while the bindings stay: a fetch of one row allocates nothing.
  const std::vector<ColumnTarget> &columns = bound_columns.targets;
  ColumnConversionOptions options;
  bool prepared = false;

  // A row at the end of the page brings the next page; within a page the next row is taken
  // directly, with the page's row count read once per page.
  int page_size = 0;
  SQLULEN rows_seen = 0, error_rows = 0, info_or_error_rows = 0;
  SQLULEN i = 0;
  // total_rows is re-read every time: a row may fetch a page. -1 (unknown) taken as unsigned
  // imposes no limit.
  while (i < n && i < static_cast<std::uint64_t>(static_cast<std::int64_t>(total_rows))) {
    if (n > 1 && trace) TRACE("Retrieving row %lu.", static_cast<unsigned long>(i));
    SQLRETURN moved = SQL_SUCCESS;
    if (i == 0 || row_index_in_rowset + 1 >= page_size) {
      // The block goes on in the next page (a rowset holds the next rows of the result
      // whatever the service's page size): the pages of its earlier rows stay for SQLSetPos.
      keep_block_pages = i > 0;
      moved = advance_row();
      keep_block_pages = false;
      page_size = rowset_size();
    } else {
      ++row_index_in_rowset;
      reset_get_data_state();
    }
    if (moved != SQL_SUCCESS && moved != SQL_SUCCESS_WITH_INFO) {
      if (i == 0) {
        result = moved;
        if (row_status != nullptr) row_status[i] = get_row_status(result);
        ++i;
      } else if (moved != SQL_NO_DATA) {
        // A page after some rows of the block could not be read: the block holds the rows
        // before it, with the page's record as a warning, and the next fetch asks for the
        // page again.
        result = SQL_SUCCESS_WITH_INFO;
      }
      LOG("Done for retriving data");
      break;
    }
    if (!prepared) {
      block_first_row = rowset_start + row_index_in_rowset;
      plan_bound_columns(*this, bound_columns, log, trace);
      options = get_conversion_options();
      prepared = true;
    }
    // The block's rows that this page holds from here on are converted together; one at a
    // time while logging, so that each row's lines come between its positioning and its status.
    SQLULEN take = 1;
    if (!log && !trace) {
      const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(total_rows));
      take = std::min<SQLULEN>({n - i, static_cast<SQLULEN>(page_size - row_index_in_rowset),
                                static_cast<SQLULEN>(limit - i)});
    }
    std::vector<RowView> &rows = bound_columns.rows;
    rows.resize(take);
    for (SQLULEN k = 0; k < take; ++k)
      rows[k] = page.row(static_cast<std::size_t>(row_index_in_rowset) + k);
    row_index_in_rowset += static_cast<int>(take - 1);
    std::vector<SQLRETURN> &outcomes = bound_columns.outcomes;
    outcomes.resize(take);
    store_bound_rows(*this, options, columns, i, rows.data(), take, outcomes.data(),
                     bound_columns.pending, log, trace);
    for (SQLULEN k = 0; k < take; ++k, ++i) {
      const SQLRETURN stored = outcomes[k];
      result = k == 0 ? moved : SQL_SUCCESS;
      if (result == SQL_SUCCESS) result = stored;
      ++rows_seen;
      if (stored != SQL_SUCCESS && stored != SQL_SUCCESS_WITH_INFO) ++error_rows;
      if (result != SQL_SUCCESS) ++info_or_error_rows;
      if (rows_fetched_ptr != nullptr) {
        if (trace) TRACE("Incrementing rows-fetched count.");
        ++*rows_fetched_ptr;
      }
      if (row_status != nullptr) {
        row_status[i] = get_row_status(stored);
        if (trace)
          TRACE("Setting row-status of row %d to %s (%u)", static_cast<int>(i),
                rowstatus_to_str(row_status[i]), row_status[i]);
      }
    }
  }
  if (row_status != nullptr && i < n) {
    TRACE("Setting row-status of rows %d-%d to SQL_ROW_NOROW (%d)", static_cast<int>(i),
          static_cast<int>(n - 1), SQL_ROW_NOROW);
    for (SQLULEN j = i; j < n; ++j) row_status[j] = SQL_ROW_NOROW;
  }
  if (rows_fetched_ptr != nullptr)
    TRACE("Final rows-fetched value is %u", static_cast<unsigned>(*rows_fetched_ptr));
  block_rows = static_cast<int>(rows_seen);
  if (rows_seen > 1 && info_or_error_rows > 0) {
    // Several rows: an error in one of them must not hide behind a later row's success, nor
    // fail rows that were delivered. Only a block in which every row failed is an error.
    result = error_rows == rows_seen ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
  }
  return result;
}

}  // namespace zodbc
