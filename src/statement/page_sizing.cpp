#include "statement/page_sizing.h"

#include <algorithm>

namespace zodbc {

int PageSizing::next_page_rows(int configured) const {
  if (configured > 0) return std::min(configured, kMaxPageRows);
  if (last_asked_ == 0) return kFirstPageRows;
  double rows = static_cast<double>(last_asked_) * kGrowthFactor;
  // Pages of one result have rows of about the same width: the last one's tells how many fit.
  if (bytes_per_row_ > 0)
    rows = std::min(rows, static_cast<double>(kPageByteBudget) / bytes_per_row_);
  rows = std::min(rows, static_cast<double>(kMaxPageRows));
  // Never smaller than the last request: a page of wide rows stays at its size, it does not
  // shrink below the first page's.
  return std::max(static_cast<int>(rows), std::min(last_asked_, kMaxPageRows));
}

void PageSizing::page_received(int asked, std::size_t rows, std::size_t bytes) {
  last_asked_ = asked;
  if (rows > 0) bytes_per_row_ = static_cast<double>(bytes) / static_cast<double>(rows);
}

}  // namespace zodbc
