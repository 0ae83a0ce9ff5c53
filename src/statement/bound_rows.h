#pragma once
// Writing result rows into the application's bound columns, shared by the forward-only block
// fetch (fetch.cpp) and the static cursor's (scroll_fetch.cpp).

#include <cstddef>
#include <vector>

#include "convert/column_conversion.h"
#include "statement/statement.h"

namespace zodbc {

// Resolves the ARD's bindings into their conversions, again only when a binding changed.
void plan_bound_columns(const Statement &stmt, BoundColumnPlan &plan, bool log, bool trace);
// Stores `row` as row `row_number` of the bound arrays; the first failure ends the row.
SQLRETURN store_bound_row(Statement &stmt, const ColumnConversionOptions &options,
                          const std::vector<ColumnTarget> &columns, SQLULEN row_number,
                          const RowView &row, bool log, bool trace);
// Stores rows[0..count) as rows first_row.. of the bound arrays, each row's outcome in
// outcomes[i]: the same values, lengths, outcomes and diagnostics (in the same order) as
// store_bound_row called for each row in turn. pending is a work area.
void store_bound_rows(Statement &stmt, const ColumnConversionOptions &options,
                      const std::vector<ColumnTarget> &columns, SQLULEN first_row,
                      const RowView *rows, std::size_t count, SQLRETURN *outcomes,
                      std::vector<unsigned char> &pending, bool log, bool trace);

}  // namespace zodbc
