// ODBC's positioning rules for a scrollable cursor, on a result of 20 rows and rowsets of 5
// unless a case says otherwise: where each move starts the next rowset.
#include <gtest/gtest.h>

#include "statement/scroll_position.h"

using namespace zodbc;

namespace {

// Row numbers start at 1, and only a place on a rowset carries one, so the two places off the
// result pass 0 as filler.
constexpr CursorPlace before() {
  return {CursorPlace::kBeforeStart, 0};
}
constexpr CursorPlace after() {
  return {CursorPlace::kAfterEnd, 0};
}
// The row is the first of the rowset the cursor stands on: on(16) with a rowset of 5 covers rows
// 16 to 20, so a next from there starts at 21, past the end.
constexpr CursorPlace on(std::int64_t first) {
  return {CursorPlace::kOnRowset, first};
}

// Each case is one call of next_rowset with its expected answer. Backward moves hold the finest
// distinction: prior from row 3 would start at 3 - 5 = -2 and is pulled up to row 1, while prior
// from row 1 leaves the result. Relative -9 from row 3 also leaves it, because the offset is
// larger than a rowset.
TEST(ScrollPosition, EachMoveStartsWhereOdbcsRulesSay) {
  using K = RowsetTarget::Kind;
  struct Case {
    const char *what;
    SQLSMALLINT orientation;
    // Counts for absolute and relative moves; the others pass 0. The two huge offsets check that
    // the arithmetic does not wrap: -(2^62) * 2 is exactly the lowest 64-bit value, which has no
    // positive counterpart.
    SQLLEN offset;
    CursorPlace at;
    // The size wanted now and the size of the rowset being left are separate: next from row 3 with
    // a previous size of 2 starts at 5, not at 8.
    std::int64_t rowset, previous, count;  // count -1: not known yet
    K kind;
    std::int64_t first;
    // True where the start was moved up to row 1. Last on 3 rows also starts at row 1 but expects
    // false, whereas prior from after the end of the same 3 rows expects true.
    bool clipped;
  } cases[] = {
      {"next from before the start", SQL_FETCH_NEXT, 0, before(), 5, 5, 20, K::kRows, 1, false},
      {"next moves by the previous rowset's size", SQL_FETCH_NEXT, 0, on(3), 5, 2, 20, K::kRows, 5,
       false},
      {"next past the last row", SQL_FETCH_NEXT, 0, on(16), 5, 5, 20, K::kAfterEnd, 0, false},
      {"next with the count unknown", SQL_FETCH_NEXT, 0, on(16), 5, 5, -1, K::kRows, 21, false},
      {"next after the end", SQL_FETCH_NEXT, 0, after(), 5, 5, 20, K::kAfterEnd, 0, false},
      {"prior from row 1", SQL_FETCH_PRIOR, 0, on(1), 5, 5, 20, K::kBeforeStart, 0, false},
      {"prior from within a rowset of row 1", SQL_FETCH_PRIOR, 0, on(3), 5, 5, 20, K::kRows, 1,
       true},
      {"prior", SQL_FETCH_PRIOR, 0, on(11), 5, 5, 20, K::kRows, 6, false},
      {"prior from after the end", SQL_FETCH_PRIOR, 0, after(), 5, 5, 20, K::kRows, 16, false},
      {"prior from after the end, result below a rowset", SQL_FETCH_PRIOR, 0, after(), 5, 5, 3,
       K::kRows, 1, true},
      {"prior before the start", SQL_FETCH_PRIOR, 0, before(), 5, 5, 20, K::kBeforeStart, 0, false},
      {"first", SQL_FETCH_FIRST, 0, after(), 5, 5, 20, K::kRows, 1, false},
      {"first of an empty result", SQL_FETCH_FIRST, 0, on(1), 5, 5, 0, K::kAfterEnd, 0, false},
      {"last", SQL_FETCH_LAST, 0, before(), 5, 5, 20, K::kRows, 16, false},
      {"last of a result below a rowset", SQL_FETCH_LAST, 0, before(), 5, 5, 3, K::kRows, 1, false},
      {"last of an empty result", SQL_FETCH_LAST, 0, before(), 5, 5, 0, K::kAfterEnd, 0, false},
      {"absolute 0", SQL_FETCH_ABSOLUTE, 0, on(7), 5, 5, 20, K::kBeforeStart, 0, false},
      {"absolute 7", SQL_FETCH_ABSOLUTE, 7, before(), 5, 5, 20, K::kRows, 7, false},
      {"absolute beyond the end", SQL_FETCH_ABSOLUTE, 21, before(), 5, 5, 20, K::kAfterEnd, 0,
       false},
      {"absolute -1", SQL_FETCH_ABSOLUTE, -1, before(), 5, 5, 20, K::kRows, 20, false},
      {"absolute -20", SQL_FETCH_ABSOLUTE, -20, before(), 5, 5, 20, K::kRows, 1, false},
      {"absolute -22 beyond a rowset", SQL_FETCH_ABSOLUTE, -22, before(), 5, 5, 20, K::kBeforeStart,
       0, false},
      {"absolute -4 of 3 rows within a rowset", SQL_FETCH_ABSOLUTE, -4, before(), 5, 5, 3, K::kRows,
       1, true},
      {"absolute, a huge offset", SQL_FETCH_ABSOLUTE, SQLLEN{1} << 62, before(), 5, 5, 20,
       K::kAfterEnd, 0, false},
      {"absolute, the most negative offset", SQL_FETCH_ABSOLUTE,
       static_cast<SQLLEN>(-(SQLLEN{1} << 62) * 2), before(), 5, 5, 20, K::kBeforeStart, 0, false},
      {"relative +3", SQL_FETCH_RELATIVE, 3, on(7), 5, 5, 20, K::kRows, 10, false},
      {"relative 0 stays", SQL_FETCH_RELATIVE, 0, on(7), 5, 5, 20, K::kRows, 7, false},
      {"relative back within a rowset of row 1", SQL_FETCH_RELATIVE, -5, on(3), 5, 5, 20, K::kRows,
       1, true},
      {"relative back more than a rowset before row 1", SQL_FETCH_RELATIVE, -9, on(3), 5, 5, 20,
       K::kBeforeStart, 0, false},
      {"relative back from row 1", SQL_FETCH_RELATIVE, -1, on(1), 5, 5, 20, K::kBeforeStart, 0,
       false},
      {"relative past the end", SQL_FETCH_RELATIVE, 14, on(7), 5, 5, 20, K::kAfterEnd, 0, false},
      {"relative on from before the start is absolute", SQL_FETCH_RELATIVE, 4, before(), 5, 5, 20,
       K::kRows, 4, false},
      {"relative back from before the start", SQL_FETCH_RELATIVE, -4, before(), 5, 5, 20,
       K::kBeforeStart, 0, false},
      {"relative back from after the end is absolute", SQL_FETCH_RELATIVE, -3, after(), 5, 5, 20,
       K::kRows, 18, false},
      {"relative on from after the end", SQL_FETCH_RELATIVE, 2, after(), 5, 5, 20, K::kAfterEnd, 0,
       false},
      {"bookmarks are not one of these", SQL_FETCH_BOOKMARK, 0, on(1), 5, 5, 20, K::kBadOrientation,
       0, false},
  };
  for (const Case &c : cases) {
    // Names the case in each failure; the checks below don't stop the loop, so one run reports all
    // failing cases.
    SCOPED_TRACE(c.what);
    const RowsetTarget t =
        next_rowset(c.orientation, c.offset, c.at, c.rowset, c.previous, c.count);
    EXPECT_EQ(t.kind, c.kind);
    // Without a rowset to fetch there is no first row, and the 0 in those cases is filler.
    if (c.kind == K::kRows) {
      EXPECT_EQ(t.first, c.first);
    }
    EXPECT_EQ(t.clipped_at_start, c.clipped);
  }
}

// The answer must come from the orientation, the offset's sign and the cursor's place alone, since
// the count is not an argument.
TEST(ScrollPosition, MovesThatNeedTheRowCountAreKnownBeforehand) {
  EXPECT_TRUE(move_needs_row_count(SQL_FETCH_LAST, 0, on(1)));
  // A negative absolute offset counts back from the last row: -1 of 20 rows is row 20.
  EXPECT_TRUE(move_needs_row_count(SQL_FETCH_ABSOLUTE, -1, on(1)));
  EXPECT_FALSE(move_needs_row_count(SQL_FETCH_ABSOLUTE, 5, on(1)));
  // From after the end, prior takes the last full rowset, 20 - 5 + 1 = 16, so it depends on the
  // count; from row 9 it does not.
  EXPECT_TRUE(move_needs_row_count(SQL_FETCH_PRIOR, 0, after()));
  EXPECT_FALSE(move_needs_row_count(SQL_FETCH_PRIOR, 0, on(9)));
  // After the end, a relative move back is read as an absolute one from the last row, so -3 of 20
  // rows gives row 18.
  EXPECT_TRUE(move_needs_row_count(SQL_FETCH_RELATIVE, -1, after()));
  EXPECT_FALSE(move_needs_row_count(SQL_FETCH_RELATIVE, -1, on(9)));
  // Next can go ahead with the count unknown; the table above expects row 21 in that case.
  EXPECT_FALSE(move_needs_row_count(SQL_FETCH_NEXT, 0, before()));
}

}  // namespace
