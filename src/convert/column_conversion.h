#pragma once
// Conversion of one column value of a result row into an application buffer for one C target type,
// with the length or NULL indicator and the truncation and conversion diagnostics. Serves bound
// columns (every bound column of every fetched row) and SQLGetData.

#include <sqltypes.h>

#include <cstddef>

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

struct ConversionTarget;  // a C target type's family, element size and bounds

// A bound column's conversion resolved once (per fetch call, from the ARD as it stands then):
// the routine of its C target's family, the C type with SQL_C_DEFAULT mapped, what the
// column's server type decides, and where each row's element and length/indicator entries
// are. Converting a value is then one direct call, with nothing looked up or tested per value
// beyond the value itself.
struct ColumnTarget {
  using Routine = SQLRETURN (*)(const ColumnTarget &target, ODBCErrorContext &diag,
                                const ColumnConversionOptions &options, const Cell &value,
                                SQLULEN row, SQLLEN *piece_offset);
  using BlockRoutine = void (*)(const ColumnTarget &target, const ColumnConversionOptions &options,
                                const RowView *rows, std::size_t count, SQLULEN first_row,
                                unsigned char *pending);
  Routine store = nullptr;
  BlockRoutine store_block = nullptr;        // the same family's, many rows at once
  const ConversionTarget *family = nullptr;  // null: a C type without a conversion (HYC00)
  unsigned char *data = nullptr;             // row 0's element (bind offset applied)
  SQLLEN octet_length = 0;                   // the record's buffer length
  SQLLEN *indicator = nullptr;               // row 0's entries
  SQLLEN *length = nullptr;
  std::size_t data_stride = 0;                // bytes from one row's element to the next
  std::size_t entry_stride = sizeof(SQLLEN);  // the same for the length/indicator entries
  SQLSMALLINT c_type = 0;
  SQLUSMALLINT column = 0;
  ZSQLType column_type = ZSQL_OTHER;
  bool decimal_column = false;     // NUMERIC/DECIMAL: the real targets read the value's text
  signed char text_datetime = -1;  // DateTimeKind that character targets write, -1: none
  // SQL_C_NUMERIC: the structure's precision and scale, from the application's record (a
  // precision outside 1..38 is the default).
  SQLSMALLINT numeric_precision = 0;
  SQLSMALLINT numeric_scale = 0;
  bool log = false;  // the log levels when the target was resolved
  bool trace = false;
};

// Resolves app_rec's binding of column (1-based), whose server type is column_type.
// bind_offset is added to every address of the record; row_size is the structure size of a
// row-wise binding (0: column-wise, each array stepping by its own element).
ColumnTarget plan_column_target(const DescriptorRecord &app_rec, SQLUSMALLINT column,
                                ZSQLType column_type, SQLLEN bind_offset = 0, SQLULEN row_size = 0);

// Converts value into row `row`'s element as planned; piece_offset as below.
inline SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                                    const ColumnTarget &target, const Cell &value, SQLULEN row,
                                    SQLLEN *piece_offset = nullptr) {
  return target.store(target, diag, options, value, row, piece_offset);
}

// The column's values of rows[0..count), rows first_row.. of the bound arrays, a column at a
// time: each value that takes its family's common way (stored with SQL_SUCCESS and no
// diagnostic: a NULL into an indicator, an integer within the target's range, ASCII text that
// fits, a date of the usual shape, ...) is stored as store_column_value would store it; any
// other leaves its row untouched and marks it in pending[], for store_column_value to convert
// and report. A row already marked is skipped. While logging, every row is left to it.
inline void store_column_block(const ColumnConversionOptions &options, const ColumnTarget &target,
                               const RowView *rows, std::size_t count, SQLULEN first_row,
                               unsigned char *pending) {
  target.store_block(target, options, rows, count, first_row, pending);
}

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

// The precision and scale of an SQL_C_NUMERIC structure that SQLGetData fills: the defaults
// (scale 0) for SQL_C_NUMERIC itself, the ARD record's for SQL_ARD_TYPE.
struct NumericShape {
  SQLSMALLINT precision = 0;  // 0: the default precision
  SQLSMALLINT scale = 0;
};

// The record describing one SQLGetData call's target (type, buffer, length and indicator,
// numeric shape), which the conversion is planned from.
void describe_get_data_target(DescriptorRecord &rec, SQLUSMALLINT column, SQLSMALLINT target_type,
                              SQLPOINTER target, SQLLEN buffer_length, SQLLEN *len_or_ind,
                              NumericShape numeric);

// The same with the column count and the column's server type already known (read from the
// schema once per result). scratch, when given, is a record reused from call to call instead
// of one built per call.
SQLRETURN store_column_value(ODBCErrorContext &diag, const ColumnConversionOptions &options,
                             int num_columns, ZSQLType column_type, const RowView &current_row,
                             SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                             SQLLEN buffer_length, SQLLEN *len_or_ind, SQLULEN row,
                             SQLLEN *piece_offset, DescriptorRecord *scratch,
                             NumericShape numeric = NumericShape());

// The C type a SQL_C_DEFAULT target receives for a column of this server type: the ODBC
// default C type of the column's SQL type (SQL_C_WCHAR for text, SQL_C_SBIGINT for LONG,
// SQL_C_CHAR for DECIMAL, ...).
SQLSMALLINT default_c_type_for(ZSQLType column_type);

// Number of result columns in a result schema (0 without a "columns" array).
int schema_column_count(const Json::Value &schema);

}  // namespace zodbc
