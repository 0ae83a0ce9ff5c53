#pragma once
// Pages of a scrollable result that the statement keeps besides its current page, so that
// scrolling back over them costs no request. The pages held are bounded by a byte budget:
// when a page is added beyond it, the least recently used pages go first, except those that
// hold rows of the rowset the application reads now. A row that is no longer held is asked
// for again by its start (page requests name their first row).

#include <cstddef>
#include <list>

#include "statement/result_page.h"

namespace zodbc {

class PageCache {
 public:
  // What a page costs in memory: its text, and a table of cells of about the same size.
  static std::size_t page_cost(const ResultPage &page) { return 2 * page.text_size(); }

  void set_budget(std::size_t bytes) { budget_ = bytes; }
  std::size_t budget() const { return budget_; }
  std::size_t bytes_held() const { return bytes_; }
  std::size_t pages_held() const { return pages_.size(); }

  // Takes the page whose first row is result row `start` (0-based; its content is swapped
  // out of `page`), then trims to the budget, keeping pages with rows in [pin_first, pin_end).
  void keep(int start, ResultPage &page, int pin_first, int pin_end);
  // The page holding result row `row` and the row's index in it; null when none does. A hit
  // makes the page the most recently used.
  const ResultPage *find(int row, std::size_t *index);
  // Drops least recently used pages until the budget holds, keeping those with rows in
  // [pin_first, pin_end).
  void trim(int pin_first, int pin_end);
  void clear();

 private:
  struct Held {
    int start = 0;
    int rows = 0;
    std::size_t cost = 0;
    ResultPage page;
  };
  std::list<Held> pages_;  // most recently used first
  std::size_t budget_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace zodbc
