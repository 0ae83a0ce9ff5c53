#pragma once
// Where a scrollable cursor's next rowset starts: the fetch orientation and offset applied to
// where the cursor stands, by ODBC's positioning rules. Rows are numbered from 1 here, as ODBC
// numbers them; nothing is fetched.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace zodbc {

struct CursorPlace {
  enum Kind { kBeforeStart, kOnRowset, kAfterEnd };
  Kind kind = kBeforeStart;
  std::int64_t first = 0;  // kOnRowset: the first row of the current rowset
};

struct RowsetTarget {
  enum Kind { kBeforeStart, kRows, kAfterEnd, kBadOrientation };
  Kind kind = kBeforeStart;
  std::int64_t first = 0;  // kRows: the first row of the new rowset
  // The move would have started before row 1: the first rowset instead, said with 01S06.
  bool clipped_at_start = false;
};

// True when the move can only be placed once the number of rows in the result is known
// (LAST, ABSOLUTE from the end, PRIOR and RELATIVE backwards from after the end).
bool move_needs_row_count(SQLSMALLINT orientation, SQLLEN offset, const CursorPlace &at);

// The rowset the move selects. rowset_size is the size asked for now; previous_size the number
// of rows the last fetch asked for (NEXT moves on by it). row_count is the result's number of
// rows, or -1 while unknown, which move_needs_row_count allows; with it unknown a kRows answer
// may lie beyond the end, which the fetch then finds.
RowsetTarget next_rowset(SQLSMALLINT orientation, SQLLEN offset, const CursorPlace &at,
                         std::int64_t rowset_size, std::int64_t previous_size,
                         std::int64_t row_count);

}  // namespace zodbc
