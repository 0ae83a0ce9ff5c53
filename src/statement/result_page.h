#pragma once
// One page of result rows as the statement holds it: the response text itself, decoded in
// place, and a flat table of cells that reference it. A page costs about twice its text
// instead of the many small allocations a JSON document tree makes per value.
//
// The response is parsed whole (it must be one well-formed JSON value); the rows array
// ("data" -> "rows") goes into the cell table, the members the statement reads ("data" ->
// "totalRows" and "schema", and "exceptionMessage") into an ordinary JSON document, where
// "rows" is left as an empty array so that shape checks read the same. Every other member is
// checked and skipped, and an array or object inside a row is kept as its text, read when a
// conversion asks for it: whatever the response's shape, the page costs a bounded multiple of
// its text (a value of a row takes two bytes of text at least and 16 bytes of cell, so the
// cell table is at most eight times the rows' text), plus a bounded document.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/cell.h"
#include "util/large_block_allocator.h"

namespace zodbc {

class ResultPage {
 public:
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  // The most columns a result may have (what a column number of ODBC can name).
  static constexpr std::size_t kMaxColumns = 32767;
  // What the next parse holds the rows to, as they are read: every row has `columns` values
  // (kUnknown: as many as the first row, at most kMaxColumns), at most max_rows rows. A row
  // that breaks it stops the parse at once with shape_problem() saying what was wrong; rows
  // are named by their result row number, first_row being the page's first (0-based).
  struct Expectation {
    std::size_t columns = kUnknown;
    std::size_t max_rows = kUnknown;
    long long first_row = 0;
  };
  void expect(const Expectation &e) { expected_ = e; }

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
  // Values in each row (all rows have as many); kUnknown when the page has no rows.
  std::size_t columns() const { return columns_; }
  // Why the last parse stopped although the text may be well-formed JSON ("" : it did not).
  const std::string &shape_problem() const { return shape_problem_; }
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
  std::size_t first_row_not_an_array_ = kNoRow;
  std::size_t columns_ = kUnknown;
  std::string shape_problem_;
  Expectation expected_;
  TextFault text_fault_;
};

}  // namespace zodbc
