#pragma once
// Conversion of one application parameter value (one parameter of one parameter set, as its
// APD record describes it) into the JSON value sent to the service.

#include <sqltypes.h>

#include <cstddef>

namespace Json {
class Value;
}

namespace zodbc {

class DescriptorRecord;
class ODBCErrorContext;

// Reads parameter set `row` (column-wise: element at data_ptr + row x element size, length and
// indicator at entry `row`) of app_rec into out: a JSON string, integer, real or null. The value
// type alone decides the JSON kind; impl_rec (the IPD record, may be null) is not read.
// param_number is 1-based, for messages. On failure out is left as it was, one diagnostic is
// added to diag and SQL_ERROR returned:
//   HYC00  SQL_C_DEFAULT, SQL_C_BINARY and every other unsupported value type;
//   HY000  a data-at-execution length (SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(n)): its value
//          comes through SQLPutData, never from the buffer;
//   HY090  a character length that is neither a byte count, SQL_NTS nor SQL_NULL_DATA;
//   HY009  no data buffer for a value that is not NULL;
//   HY000  character data that is not valid UTF-16 (UTF-8 is repaired instead, see fix_utf8);
//   22003  a float or double that is not finite (JSON has no such number);
//   22008  a timestamp fraction above 999999999 nanoseconds.
// True when entry `row` of the record's length or indicator is SQL_DATA_AT_EXEC or
// SQL_LEN_DATA_AT_EXEC(n): the value comes through SQLPutData at execution.
bool is_data_at_exec_parameter(const DescriptorRecord &app_rec, SQLULEN row);

// The size of a value of a fixed-size C type (an integer, a struct, ...); 0 for character and
// binary types, whose values have a length, and for unknown types.
std::size_t fixed_value_size(SQLSMALLINT c_type);

SQLRETURN read_descrec_value(ODBCErrorContext &diag, const DescriptorRecord &app_rec,
                             const DescriptorRecord *impl_rec, Json::Value &out, SQLULEN row,
                             int param_number);

}  // namespace zodbc
