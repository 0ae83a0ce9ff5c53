#include "statement/get_data_targets.h"

#include "descriptor/descriptor_record.h"

namespace zodbc {

const ColumnTarget &GetDataTargets::plan(SQLUSMALLINT column, ZSQLType column_type,
                                         SQLSMALLINT target_type, SQLPOINTER data,
                                         SQLLEN buffer_length, SQLLEN *len_or_ind,
                                         NumericShape numeric, DescriptorRecord &scratch) {
  if (column > entries_.size()) entries_.resize(column);
  Entry &entry = entries_[column - 1u];
  scratch.record_number = static_cast<SQLSMALLINT>(column);
  scratch.set_value_type(target_type);
  scratch.data_ptr = data;
  scratch.octet_length = buffer_length;
  scratch.indicator_ptr = len_or_ind;
  scratch.octet_length_ptr = len_or_ind;
  scratch.precision = numeric.precision;
  scratch.scale = numeric.scale;
  entry.target = plan_column_target(scratch, column, column_type);
  entry.requested_type = target_type;
  return entry.target;
}

}  // namespace zodbc
