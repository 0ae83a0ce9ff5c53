#pragma once
// SQLGetData's conversions, resolved once per column. An application that reads a result row
// by row calls SQLGetData for every column of every row, nearly always asking each column for
// the same C type into a buffer of the same length; the column's resolved conversion is kept
// and used again while the call asks for what it was resolved from, so that such a call costs
// the conversion of its value and little else.

#include <sqltypes.h>

#include <vector>

#include "convert/column_conversion.h"

namespace zodbc {

class DescriptorRecord;

class GetDataTargets {
 public:
  // The conversion of column (1-based) of server type column_type into a target_type buffer of
  // buffer_length bytes at data, with the length/indicator at len_or_ind (row 0). Resolved
  // again (through scratch, a record reused from call to call) when the C type, the buffer
  // length, the SQL_C_NUMERIC shape, the column's type or the log levels (log: INFO, trace:
  // TRACE lines kept) differ from those it was resolved with; the addresses are the call's
  // own every time.
  const ColumnTarget &resolve(SQLUSMALLINT column, ZSQLType column_type, SQLSMALLINT target_type,
                              SQLPOINTER data, SQLLEN buffer_length, SQLLEN *len_or_ind,
                              NumericShape numeric, bool log, bool trace,
                              DescriptorRecord &scratch) {
    if (column <= entries_.size()) {
      Entry &entry = entries_[column - 1u];
      ColumnTarget &t = entry.target;
      // t.column is 0 until the entry was resolved.
      if (t.column == column && entry.requested_type == target_type &&
          t.octet_length == buffer_length && t.column_type == column_type &&
          t.numeric_precision == numeric.precision && t.numeric_scale == numeric.scale &&
          t.log == log && t.trace == trace) {
        t.data = static_cast<unsigned char *>(data);
        t.indicator = len_or_ind;
        t.length = len_or_ind;
        return t;
      }
    }
    return plan(column, column_type, target_type, data, buffer_length, len_or_ind, numeric,
                scratch);
  }
  void clear() { entries_.clear(); }

 private:
  // Resolves the column's conversion anew and keeps it.
  const ColumnTarget &plan(SQLUSMALLINT column, ZSQLType column_type, SQLSMALLINT target_type,
                           SQLPOINTER data, SQLLEN buffer_length, SQLLEN *len_or_ind,
                           NumericShape numeric, DescriptorRecord &scratch);

  struct Entry {
    ColumnTarget target;
    SQLSMALLINT requested_type = 0;  // the call's C type (target.c_type is the one converted to)
  };
  std::vector<Entry> entries_;
};

}  // namespace zodbc
