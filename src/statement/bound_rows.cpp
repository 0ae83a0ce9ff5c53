// Writing result rows into the application's bound columns: the bindings resolved into their
// conversions, and a block of rows converted a column at a time.

#include "statement/bound_rows.h"

#include "descriptor/descriptor.h"
#include "driver/log.h"

namespace zodbc {

// The bindings of the ARD in ascending column order, each resolved into its conversion. A
// bookmark binding (record 0) has no column in the row and a record without a data pointer is
// not bound: both are skipped. The application may change a binding, the offset its pointer
// names or, through a descriptor it allocated, another statement's bindings between any two
// calls, so every fetch compares what the plan was resolved from with the ARD as it stands
// (a few fields per column) and resolves it again when anything differs.
void plan_bound_columns(const Statement &stmt, BoundColumnPlan &plan, bool log, bool trace) {
  const Descriptor &ard = *stmt.get_app_row_desc();
  const SQLLEN *offset_ptr = ard.get_bind_offset_ptr();
  const SQLLEN offset = offset_ptr != nullptr ? *offset_ptr : 0;
  const SQLULEN row_size = ard.get_bind_type();
  const ResultColumns &types = stmt.get_result_columns();
  auto source_of = [&types](SQLUSMALLINT number, const DescriptorRecord &rec) {
    BoundColumnPlan::Source s;
    s.column = number;
    s.column_type = types.type(number);
    s.concise_type = rec.concise_type;
    s.data_ptr = rec.data_ptr;
    s.octet_length = rec.octet_length;
    s.indicator_ptr = rec.indicator_ptr;
    s.octet_length_ptr = rec.octet_length_ptr;
    return s;
  };
  auto bound = [](const Descriptor::RecordMap::value_type &entry) {
    return entry.first != 0 && entry.second != nullptr && entry.second->data_ptr != nullptr;
  };

  bool same = plan.valid && plan.bind_offset == offset && plan.row_size == row_size &&
              plan.log == log && plan.trace == trace;
  std::size_t k = 0;
  for (const auto &entry : ard.get_records()) {
    if (!same) break;
    if (!bound(entry)) continue;
    same = k < plan.sources.size() && plan.sources[k] == source_of(entry.first, *entry.second);
    ++k;
  }
  if (same && k == plan.sources.size()) return;

  plan.valid = true;
  plan.bind_offset = offset;
  plan.row_size = row_size;
  plan.log = log;
  plan.trace = trace;
  plan.sources.clear();
  plan.targets.clear();
  for (const auto &entry : ard.get_records()) {
    if (!bound(entry)) continue;
    plan.sources.push_back(source_of(entry.first, *entry.second));
    plan.targets.push_back(
        plan_column_target(*entry.second, entry.first, types.type(entry.first), offset, row_size));
  }
}

SQLRETURN store_bound_row(Statement &stmt, const ColumnConversionOptions &options,
                          const std::vector<ColumnTarget> &columns, SQLULEN row_number,
                          const RowView &row, bool log, bool trace) {
  if (columns.empty()) return SQL_SUCCESS;
  if (log) LOG("Updating values of all column bindings.");
  SQLRETURN result = SQL_SUCCESS;
  for (const ColumnTarget &col : columns) {
    if (trace) TRACE("Binding %d:  field %d", col.column, col.column);
    // A row shorter than the schema reads as nulls beyond its end.
    const int records = stmt.count_errors();
    const SQLRETURN rc = store_column_value(stmt, options, col, row[col.column - 1u], row_number);
    // A conversion adds one record at most; it names the row (1-based within the rowset).
    if (stmt.count_errors() > records) stmt.set_last_error_row(static_cast<long>(row_number) + 1);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      if (result == SQL_SUCCESS) result = rc;
      continue;
    }
    LOG("Couldn't store column value for column number %d", col.column);
    return rc;
  }
  return result;
}

void store_bound_rows(Statement &stmt, const ColumnConversionOptions &options,
                      const std::vector<ColumnTarget> &columns, SQLULEN first_row,
                      const RowView *rows, std::size_t count, SQLRETURN *outcomes,
                      std::vector<unsigned char> &pending, bool log, bool trace) {
  if (count == 1 || log || trace || columns.empty()) {
    // Row by row, so that every log line keeps its place.
    for (std::size_t i = 0; i < count; ++i)
      outcomes[i] = store_bound_row(stmt, options, columns, first_row + i, rows[i], log, trace);
    return;
  }
  // One call per column over the rows: each stores its common values and marks the rows that
  // need more. A marked row is skipped by the columns after it and then goes through
  // store_bound_row whole, rows in ascending order: its earlier columns, already stored without
  // a diagnostic, are stored again alike, and its diagnostics come in the order of a walk row
  // by row, the first failure ending the row as there.
  pending.assign(count, 0);
  for (const ColumnTarget &col : columns)
    store_column_block(options, col, rows, count, first_row, pending.data());
  for (std::size_t i = 0; i < count; ++i) {
    outcomes[i] = pending[i] != 0
                      ? store_bound_row(stmt, options, columns, first_row + i, rows[i], log, trace)
                      : SQL_SUCCESS;
  }
}

}  // namespace zodbc
