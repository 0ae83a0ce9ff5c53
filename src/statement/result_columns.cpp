/*
 * Turns a result schema into a table of column types, the schema's 1-based column n stored at
 * index n - 1.
 */
#include "statement/result_columns.h"

#include "convert/column_conversion.h"

namespace zodbc {

void ResultColumns::assign(const Json::Value &schema) {
  const int n = schema_column_count(schema);
  types_.resize(static_cast<std::size_t>(n));
  for (int column = 1; column <= n; ++column)
    types_[static_cast<std::size_t>(column - 1)] = schema_column_zsql_type(schema, column);
  valid_ = true;
}

}  // namespace zodbc
