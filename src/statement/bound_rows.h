#pragma once
// Writing one result row into the application's bound columns, shared by the forward-only
// block fetch (fetch.cpp, where both are defined) and the static cursor's (scroll_fetch.cpp).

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

}  // namespace zodbc
