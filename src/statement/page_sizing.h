#pragma once
// How many rows each page request of a result asks for. An explicit QueryBatchSize fixes the
// size of every page. Without one, a result starts with small pages, so that its first row
// comes quickly, and pages grow as it is read, so that a large result is read at the rate of
// large pages while a page's memory stays within a byte budget.

#include <cstddef>

namespace zodbc {

class PageSizing {
 public:
  static constexpr int kFirstPageRows = 200;
  static constexpr int kMaxPageRows = 50000;
  static constexpr int kGrowthFactor = 4;
  // Response text of one page that growth does not go beyond.
  static constexpr std::size_t kPageByteBudget = 4 * 1024 * 1024;

  // The size of the next page request; configured is the QueryBatchSize setting (0: none).
  int next_page_rows(int configured) const;
  // A page arrived: rows rows in bytes of response text, asked for as `asked` rows.
  void page_received(int asked, std::size_t rows, std::size_t bytes);
  // A new result starts from the first page size again.
  void reset() { last_asked_ = 0, bytes_per_row_ = 0; }

 private:
  int last_asked_ = 0;
  double bytes_per_row_ = 0;
};

}  // namespace zodbc
