#pragma once
// One page of result rows as the statement holds it: the response text itself, decoded in
// place, and a flat table of cells that reference it. A page costs about twice its text
// instead of the many small allocations a JSON document tree makes per value.
//
// The response is parsed whole (it must be one well-formed JSON value); the rows array
// ("data" -> "rows") goes into the cell table, every other member into an ordinary JSON
// document, where "rows" is left as an empty array so that shape checks read the same.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "convert/cell.h"
#include "util/large_block_allocator.h"

namespace zodbc {

class ResultPage {
 public:
  // Parses body (taken over; its text is decoded in place). On failure the page is empty,
  // doc is null and *errors (when given) says where and why. like, when given, is a page
  // read before from the same result: its cells per byte of text size the cell table up
  // front, so that a large page does not grow it by doubling (and, while it grows, hold it
  // twice).
  bool parse(LargeText body, Json::Value &doc, std::string *errors,
             const ResultPage *like = nullptr);

  std::size_t row_count() const { return row_starts_.empty() ? 0 : row_starts_.size() - 1; }
  // Row `index` (< row_count()); a row that was not an array in the response has no cells.
  RowView row(std::size_t index) const {
    const std::uint32_t first = row_starts_[index];
    return RowView(cells_.data() + first, row_starts_[index + 1] - first);
  }
  // Bytes of response text the page holds.
  std::size_t text_size() const { return text_.size(); }
  void clear();
  void swap(ResultPage &other) noexcept;

  // What the response holds against the protocol although it is well-formed JSON; the
  // statement refuses such a page (response_shape.h).
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  // Index of the first row that is not an array (kNoRow: none).
  std::size_t first_row_not_an_array() const { return first_row_not_an_array_; }
  // The first string that is not valid UTF-8, holds an unpaired surrogate or a raw control
  // character (NUL included), and where: a row (and column, when the row is an array) of the
  // page, or elsewhere in the response (a column name of the schema, another member).
  struct TextFault {
    const char *what = nullptr;  // null: none
    std::size_t byte = 0;        // offset in the response
    bool in_rows = false;
    bool in_row = false;  // column is known
    std::size_t row = 0;
    std::size_t column = 0;  // 0-based
  };
  const TextFault &text_fault() const { return text_fault_; }

 private:
  friend class PageParser;

  LargeText text_;
  std::vector<Cell, LargeBlockAllocator<Cell>> cells_;
  std::vector<std::uint32_t> row_starts_;  // row i: cells [row_starts_[i], row_starts_[i + 1])
  std::deque<Json::Value> nested_;         // array and object values inside rows (rare)
  std::size_t first_row_not_an_array_ = kNoRow;
  TextFault text_fault_;
};

}  // namespace zodbc
