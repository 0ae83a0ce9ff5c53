#pragma once
// Conversion of one column value of a result row into an application buffer for one C target type,
// with the length or NULL indicator and the truncation and conversion diagnostics. Serves bound
// columns (every bound column of every fetched row) and SQLGetData.

#include <sqltypes.h>

#include "convert/cell.h"
#include "convert/server_types.h"

namespace zodbc {

class DescriptorRecord;
class ODBCErrorContext;

// The connection settings the conversions depend on.
struct ColumnConversionOptions {
  // "UseUTF8": SQL_C_CHAR receives UTF-8; off, the single-byte form (one byte per character).
  bool use_utf8 = true;
};

// Converts value into app_rec's buffer for row `row` (column-wise: element at data_ptr + row x
// element size, length/indicator at entry `row`). column is 1-based (messages only);
// column_type is the column's server type, which decides SQL_C_DEFAULT and how the
// floating-point targets read the value. Diagnostics go to diag.
//
// piece_offset null: the whole value is converted on every call. Given (SQLGetData of a long
// value in pieces, see piece_writer.h): 0 on the first call for a column; a character value
// then continues where the last call stopped and reports the length still left; a fixed-size
// value or a NULL is delivered whole on the first call. Once a value has been delivered the
// offset is kPieceDone and the next call returns SQL_NO_DATA without writing anything.
//
// A null data_ptr writes no data: character targets report the length as for a zero-length
// buffer (always 01004), fixed-size targets convert and validate the value and report
// its length and diagnostics without storing it.
SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             const DescriptorRecord &app_rec, const Cell &value, SQLULEN row,
                             SQLUSMALLINT column, ZSQLType column_type,
                             SQLLEN *piece_offset = nullptr);

// The SQLGetData form: column of current_row (a missing element is NULL) into
// target (buffer_length bytes), length or indicator in *len_or_ind, at row `row` of those
// buffers. The column must be within 1..number of schema columns, else 07009. The column's
// server type is read from the schema.
SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             const Json::Value &schema, const RowView &current_row,
                             SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN *len_or_ind, SQLULEN row,
                             SQLLEN *piece_offset = nullptr);

// The same with the column count and the column's server type already known (read from the
// schema once per result). scratch, when given, is a record reused from call to call instead
// of one built per call.
SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             int num_columns, ZSQLType column_type, const RowView &current_row,
                             SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN *len_or_ind, SQLULEN row,
                             SQLLEN *piece_offset, DescriptorRecord *scratch);

// The C type a SQL_C_DEFAULT target receives for a column of this server type: the ODBC
// default C type of the column's SQL type (SQL_C_WCHAR for text, SQL_C_SBIGINT for LONG,
// SQL_C_CHAR for DECIMAL, ...).
SQLSMALLINT default_c_type_for(ZSQLType column_type);

// Number of result columns in a result schema (0 without a "columns" array).
int schema_column_count(const Json::Value &schema);

}  // namespace zodbc
