// A static cursor's moves: the rowset an orientation selects (scroll_position.h), its rows
// gathered from the pages held (the current page and the page cache) or asked for by their
// first row, written into the bound columns with the row-status and rows-fetched outputs.

#include <sqlext.h>

#include <algorithm>
#include <climits>

#include "descriptor/descriptor.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "statement/bound_rows.h"
#include "statement/statement.h"

namespace zodbc {

namespace {

bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Result rows are numbered in an int; a rowset ends before the last number.
constexpr int kLastRowNumber = INT_MAX - 1;

}  // namespace

SQLRETURN Statement::find_result_end() {
  while (total_rows < 0) {
    const int next = rows_seen_end;
    if (scroll_place.kind == CursorPlace::kOnRowset) {
      pin_first = static_cast<int>(scroll_place.first - 1);
      pin_end = pin_first + scroll_rows;
    }
    const SQLRETURN rc = fetch_rowset_until_rows(next);
    if (!ok(rc)) return rc;
    if (total_rows >= 0) break;
    if (page_rows == 0) {
      if (query_timeout > 0) {
        add_error(ERR_TIMEOUT_EXPIRED, "Query timed out: no rows arrived within %lu seconds",
                  static_cast<unsigned long>(query_timeout));
        return SQL_ERROR;
      }
      LOG("The service returned no rows at result row %d; the result ends there.", next);
      total_rows = next;
    }
  }
  return SQL_SUCCESS;
}

SQLRETURN Statement::hold_rows(int first, int end, int *held_end) {
  pin_first = first;
  pin_end = end;
  int m = first;
  // After a page that ended before row m, the next request starts at m itself.
  bool ask_from_m = false;
  while (m < end) {
    if (held_row(m, nullptr)) {
      ++m;
      continue;
    }
    if (total_rows >= 0 && m >= total_rows) break;
    // Pages grow while a result is read on; a jump starts again from the small first page, so
    // that a row far away costs one small request, not one of the largest pages.
    if (!(rowset_start >= 0 && m == rowset_start + page_rows)) page_sizing.reset();
    // Moving back (the rows missing lie before the current page): the page asked for ends
    // where the held rows begin, so that scrolling on backwards finds its rows held too.
    int start = m;
    if (!ask_from_m && rowset_start >= 0 && m < rowset_start) {
      int k = m + 1;
      while (k < end && !held_row(k, nullptr)) ++k;
      start = std::max(0, std::min(m, k - next_page_rows()));
    }
    const SQLRETURN rc = fetch_rowset_until_rows(start);
    if (!ok(rc)) return rc;
    ask_from_m = false;
    if (m < rowset_start + page_rows) continue;
    if (total_rows >= 0 && m >= total_rows) break;
    if (start < m) {
      ask_from_m = true;
      continue;
    }
    // No row at m although the end is not known.
    if (query_timeout > 0) {
      add_error(ERR_TIMEOUT_EXPIRED, "Query timed out: no rows arrived within %lu seconds",
                static_cast<unsigned long>(query_timeout));
      return SQL_ERROR;
    }
    LOG("The service returned no rows at result row %d; treating the result as exhausted.", m);
    total_rows = m;
    break;
  }
  *held_end = m;
  return SQL_SUCCESS;
}

SQLRETURN Statement::scroll_fetch(SQLSMALLINT orientation, SQLLEN offset, SQLULEN *rows_fetched_ptr,
                                  SQLUSMALLINT *row_status) {
  if (state != SS_EXECUTED) {
    add_error(ERR_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }
  if (orientation == SQL_FETCH_BOOKMARK) {
    add_error(ERR_FETCH_TYPE_OUT_OF_RANGE,
              "SQL_FETCH_BOOKMARK needs bookmarks, which this driver does not support");
    return SQL_ERROR;
  }
  if (rows_fetched_ptr != nullptr) *rows_fetched_ptr = 0;
  const SQLULEN asked = app_row_desc->get_array_size() > 0 ? app_row_desc->get_array_size() : 1;
  const int n = static_cast<int>(std::min<SQLULEN>(asked, kLastRowNumber));
  LOG("Trying to fetch %lu row%s.", static_cast<unsigned long>(n), n > 1 ? "s" : "");

  if (move_needs_row_count(orientation, offset, scroll_place)) {
    const SQLRETURN rc = find_result_end();
    if (!ok(rc)) return rc;
  }
  const RowsetTarget target = next_rowset(orientation, offset, scroll_place, n,
                                          scroll_asked > 0 ? scroll_asked : n, total_rows);
  if (target.kind == RowsetTarget::kBadOrientation) {
    add_error(ERR_FETCH_TYPE_OUT_OF_RANGE, "Fetch orientation %s (%d) is not one of ODBC's",
              fetchorient_to_str(orientation), orientation);
    return SQL_ERROR;
  }
  auto no_rowset = [&](CursorPlace::Kind where) -> SQLRETURN {
    scroll_place = CursorPlace{where, 0};
    scroll_rows = 0;
    scroll_asked = n;
    setpos_index = 0;
    reset_get_data_state();
    if (row_status != nullptr) std::fill(row_status, row_status + asked, SQL_ROW_NOROW);
    return SQL_NO_DATA;
  };
  if (target.kind == RowsetTarget::kBeforeStart) return no_rowset(CursorPlace::kBeforeStart);
  if (target.kind == RowsetTarget::kAfterEnd || target.first > kLastRowNumber)
    return no_rowset(CursorPlace::kAfterEnd);

  const int first = static_cast<int>(target.first - 1);
  const int end = first + std::min(n, kLastRowNumber - first);
  int held_end = first;
  const SQLRETURN rc = hold_rows(first, end, &held_end);
  if (!ok(rc)) return rc;  // the cursor stays where it was
  if (held_end <= first) return no_rowset(CursorPlace::kAfterEnd);

  scroll_place = CursorPlace{CursorPlace::kOnRowset, target.first};
  scroll_rows = held_end - first;
  scroll_asked = n;
  setpos_index = 0;
  reset_get_data_state();
  pin_first = first;
  pin_end = held_end;
  page_cache.trim(pin_first, pin_end);

  const bool log = Logger::singleton().would_log(LL_INFO);
  const bool trace = Logger::singleton().would_log(LL_TRACE);
  plan_bound_columns(*this, bound_columns, log, trace);
  const ColumnConversionOptions options = get_conversion_options();
  SQLRETURN result = SQL_SUCCESS;
  int error_rows = 0, info_rows = 0;
  std::vector<RowView> &rows = bound_columns.rows;
  rows.assign(static_cast<std::size_t>(scroll_rows), RowView());
  for (int i = 0; i < scroll_rows; ++i) held_row(first + i, &rows[static_cast<std::size_t>(i)]);
  std::vector<SQLRETURN> &outcomes = bound_columns.outcomes;
  outcomes.resize(rows.size());
  store_bound_rows(*this, options, bound_columns.targets, 0, rows.data(), rows.size(),
                   outcomes.data(), bound_columns.pending, log, trace);
  for (int i = 0; i < scroll_rows; ++i) {
    const SQLRETURN k = outcomes[static_cast<std::size_t>(i)];
    if (k == SQL_SUCCESS_WITH_INFO) ++info_rows;
    if (!ok(k)) ++error_rows;
    if (scroll_rows == 1) result = k;
    if (rows_fetched_ptr != nullptr) ++*rows_fetched_ptr;
    if (row_status != nullptr) row_status[i] = get_row_status(k);
  }
  if (row_status != nullptr) std::fill(row_status + scroll_rows, row_status + asked, SQL_ROW_NOROW);
  if (scroll_rows > 1 && (error_rows > 0 || info_rows > 0)) {
    // As a forward block: only a rowset in which every row failed is an error.
    result = error_rows == scroll_rows ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
  }
  if (target.clipped_at_start) {
    add_error(ERR_FETCH_BEFORE_FIRST_ROWSET);
    if (result == SQL_SUCCESS) result = SQL_SUCCESS_WITH_INFO;
  }
  return result;
}

}  // namespace zodbc
