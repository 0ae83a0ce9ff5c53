/*
 * Rebuilds a column's conversion plan when the kept one does not match the call, and stores it for
 * resolve to compare with next time.
 */
#include "statement/get_data_targets.h"

#include "descriptor/descriptor_record.h"

namespace zodbc {

const ColumnTarget &GetDataTargets::plan(SQLUSMALLINT column, ZSQLType column_type,
                                         SQLSMALLINT target_type, SQLPOINTER data,
                                         SQLLEN buffer_length, SQLLEN *len_or_ind,
                                         NumericShape numeric, DescriptorRecord &scratch) {
  // Growing can move the entries, so a target reference from an earlier call must not be used
  // afterwards.
  if (column > entries_.size()) entries_.resize(column);
  Entry &entry = entries_[column - 1u];
  describe_get_data_target(scratch, column, target_type, data, buffer_length, len_or_ind, numeric);
  entry.target = plan_column_target(scratch, column, column_type);
  entry.requested_type = target_type;
  return entry.target;
}

}  // namespace zodbc
