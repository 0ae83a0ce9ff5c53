/*
 * Keeps pages in a list ordered by last use, with bytes_ as the sum of their costs; keep and find
 * move pages to the front, trim evicts from the back.
 */
#include "statement/page_cache.h"

namespace zodbc {

void PageCache::keep(int start, ResultPage &page, int pin_first, int pin_end) {
  if (page.row_count() == 0) return;
  pages_.emplace_front();
  Held &held = pages_.front();
  held.start = start;
  held.rows = static_cast<int>(page.row_count());
  held.page.swap(page);
  held.cost = page_cost(held.page);
  bytes_ += held.cost;
  trim(pin_first, pin_end);
}

const ResultPage *PageCache::find(int row, std::size_t *index) {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (row < it->start || row >= it->start + it->rows) continue;
    // Relinks the node without copying, so page pointers handed out earlier stay valid.
    if (it != pages_.begin()) pages_.splice(pages_.begin(), pages_, it);
    *index = static_cast<std::size_t>(row - pages_.front().start);
    return &pages_.front().page;
  }
  return nullptr;
}

void PageCache::trim(int pin_first, int pin_end) {
  for (auto it = pages_.end(); bytes_ > budget_ && it != pages_.begin();) {
    --it;
    // Half-open ranges: a page of rows 200-399 is pinned by [399, 500) but not by [400, 500).
    const bool pinned = it->start < pin_end && pin_first < it->start + it->rows;
    if (pinned) continue;
    bytes_ -= it->cost;
    it = pages_.erase(it);
  }
}

void PageCache::clear() {
  pages_.clear();
  bytes_ = 0;
}

}  // namespace zodbc
