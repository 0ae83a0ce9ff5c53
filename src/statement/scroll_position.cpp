/*
 * Turns a fetch orientation and offset into the first row of the next rowset by arithmetic alone,
 * keeping no state. scroll_fetch first asks move_needs_row_count, has find_result_end settle the
 * count if the answer is true, and then calls next_rowset. That order matters: moves placed from
 * the end compute with row_count and would go wrong on -1.
 */
#include "statement/scroll_position.h"

#include <algorithm>

namespace zodbc {

namespace {

// Offsets far beyond any result are clipped so that sums cannot overflow; the rules only
// compare them with row numbers below 2^31.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

// Clipping also makes -k possible below: the lowest 64-bit value has no positive counterpart.
std::int64_t clip(SQLLEN offset) {
  return std::max<std::int64_t>(-kFar, std::min<std::int64_t>(kFar, offset));
}

RowsetTarget before_start() {
  return {RowsetTarget::kBeforeStart, 0, false};
}
RowsetTarget after_end() {
  return {RowsetTarget::kAfterEnd, 0, false};
}
RowsetTarget rows_from(std::int64_t first, bool clipped = false) {
  return {RowsetTarget::kRows, first, clipped};
}

// A rowset starting at `first`, unless the result is known to end before it.
RowsetTarget within(std::int64_t first, std::int64_t row_count) {
  if (row_count >= 0 && first > row_count) return after_end();
  return rows_from(first);
}

// With 10 rows, k = -3 gives row 10 - 3 + 1 = 8. For k = -12, a rowset of 5 gives before the
// start, since 12 > 5, and a rowset of 20 gives row 1, clipped.
RowsetTarget absolute(std::int64_t k, std::int64_t rowset_size, std::int64_t row_count) {
  if (k == 0) return before_start();
  if (k > 0) return within(k, row_count);
  // Counted from the end: -1 is the last row.
  if (-k <= row_count) return rows_from(row_count + k + 1);
  if (-k > rowset_size) return before_start();
  return rows_from(1, true);
}

}  // namespace

bool move_needs_row_count(SQLSMALLINT orientation, SQLLEN offset, const CursorPlace &at) {
  switch (orientation) {
    case SQL_FETCH_LAST:
      return true;
    case SQL_FETCH_ABSOLUTE:
      return offset < 0;
    case SQL_FETCH_PRIOR:
      return at.kind == CursorPlace::kAfterEnd;
    case SQL_FETCH_RELATIVE:
      return at.kind == CursorPlace::kAfterEnd && offset < 0;
    default:
      return false;
  }
}

RowsetTarget next_rowset(SQLSMALLINT orientation, SQLLEN offset, const CursorPlace &at,
                         std::int64_t rowset_size, std::int64_t previous_size,
                         std::int64_t row_count) {
  const std::int64_t k = clip(offset);
  const std::int64_t s = at.first;
  const bool before = at.kind == CursorPlace::kBeforeStart;
  const bool after = at.kind == CursorPlace::kAfterEnd;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (before) return within(1, row_count);
      if (after) return after_end();
      // Moves by the size last asked for, not the new one: from row 1 after asking for 10, a
      // request for 5 starts at row 11.
      return within(s + previous_size, row_count);
    case SQL_FETCH_PRIOR:
      if (before) return before_start();
      if (after) {
        // With 7 rows and a rowset of 10 the answer is row 1, clipped; with 25 rows it is row 16,
        // the last full rowset.
        if (row_count < rowset_size) return row_count == 0 ? before_start() : rows_from(1, true);
        return rows_from(row_count - rowset_size + 1);
      }
      if (s == 1) return before_start();
      if (s <= rowset_size) return rows_from(1, true);
      return rows_from(s - rowset_size);
    case SQL_FETCH_FIRST:
      return within(1, row_count);
    case SQL_FETCH_LAST:
      if (row_count == 0) return after_end();
      return rows_from(rowset_size <= row_count ? row_count - rowset_size + 1 : 1);
    case SQL_FETCH_ABSOLUTE:
      return absolute(k, rowset_size, row_count);
    case SQL_FETCH_RELATIVE:
      if ((before && k > 0) || (after && k < 0)) return absolute(k, rowset_size, row_count);
      if (before) return before_start();
      if (after) return after_end();
      // From row 4 with a rowset of 10, k = -5 gives row 1, clipped, and k = -12 gives before the
      // start.
      if (s + k >= 1) return within(s + k, row_count);
      // Back beyond the first row: the first rowset when the move overlaps it.
      if (s == 1 || -k > rowset_size) return before_start();
      return rows_from(1, true);
    default:
      return {RowsetTarget::kBadOrientation, 0, false};
  }
}

}  // namespace zodbc
