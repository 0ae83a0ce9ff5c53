// Binding parameters, prepare and execute, and data at execution.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "connection/connect_ops.h"
#include "connection/connection.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

using namespace zodbc;

namespace {

// Exposes parameter binding, prepare, execute and the data-at-execution calls as C entry points of
// the ODBC API. Each function hands handle_entry its handle, a log format with matching arguments,
// and a lambda that does the work on the Statement or Connection; the statement logic itself lives
// in Statement's methods. The usual order is prepare, bind, execute, and, when execution returns
// SQL_NEED_DATA, SQLParamData alternating with SQLPutData until the values are complete. Text that
// cannot be converted ends in bad_text, so prepare is not reached and the statement keeps what it
// had.
SQLRETURN bad_text(Statement &s) {
  s.add_error(ERR_GENERAL_ERROR, "Invalid UTF-16 text or length in argument");
  return SQL_ERROR;
}

}  // namespace

extern "C" SQLRETURN SQL_API SQLBindParameter(
    SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT InputOutputType,
    SQLSMALLINT ValueType, SQLSMALLINT ParameterType, SQLULEN ColumnSize, SQLSMALLINT DecimalDigits,
    SQLPOINTER ParameterValuePtr, SQLLEN BufferLength, SQLLEN *StrLen_or_IndPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLBindParameter", "%lx, %u, %s, %s, %s, %lu, %d, %lx, %ld, %lx"},
      [&](Statement &s) {
        // Both ends are checked here because Statement::bind_parameter would accept 0 as a record
        // number, and would turn 40000 into -1 and report a memory allocation error instead of a
        // bad index.
        if (ParameterNumber < 1 || ParameterNumber > 32767) {
          // Descriptor records, and so parameters, are numbered 1..32767.
          s.add_error(ERR_INVALID_DESC_INDEX, "Parameter number %u is outside 1..32767",
                      static_cast<unsigned>(ParameterNumber));
          // SQL_ERROR is a plain integer macro; the cast gives both returns of the lambda the same
          // type, without which its return type could not be deduced.
          return static_cast<SQLRETURN>(SQL_ERROR);
        }
        // Only the addresses of the value and its length are stored, so the application's buffers
        // must stay valid until the execution that reads them.
        return s.bind_parameter(ParameterNumber, ValueType, ParameterType, ColumnSize,
                                DecimalDigits, ParameterValuePtr, BufferLength, StrLen_or_IndPtr);
      },
      reinterpret_cast<unsigned long>(StatementHandle), static_cast<unsigned>(ParameterNumber),
      param_iotype_to_str(InputOutputType), sqlctype_to_str(ValueType),
      sqltype_to_str(ParameterType), static_cast<unsigned long>(ColumnSize),
      static_cast<int>(DecimalDigits), reinterpret_cast<unsigned long>(ParameterValuePtr),
      static_cast<long>(BufferLength), reinterpret_cast<unsigned long>(StrLen_or_IndPtr));
}

extern "C" SQLRETURN SQL_API SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR *StatementText,
                                         SQLINTEGER TextLength) {
  // Converted before the entry frame because the log arguments need the text too; a failed
  // conversion is reported inside the lambda, where there is a statement to hold the error.
  WideArg sql(StatementText, TextLength);
  return handle_entry<Statement>(
      StatementHandle, {"SQLPrepareW", "%08lx, \"%s\""},
      [&](Statement &s) { return sql.valid ? s.prepare(sql.value) : bad_text(s); },
      reinterpret_cast<unsigned long>(StatementHandle), sql.log_text());
}

// If describing the prepared statement already ran it, execute() uses that result once instead of
// running it again. Otherwise it runs the statement and, when no schema is known yet, requests the
// first page, whose failure becomes the return code.
extern "C" SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLExecute", "%08lx"}, [&](Statement &s) { return s.execute(); },
      reinterpret_cast<unsigned long>(StatementHandle));
}

// Prepares and runs in one call, stopping at the first step that does not succeed. A warning from
// either step turns the final success into SQL_SUCCESS_WITH_INFO.
extern "C" SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR *StatementText,
                                            SQLINTEGER TextLength) {
  WideArg sql(StatementText, TextLength);
  return handle_entry<Statement>(
      StatementHandle, {"SQLExecDirectW", "%08lx, \"%s\"", ExitStyle::kNoRc},
      [&](Statement &s) { return sql.valid ? s.exec_direct(sql.value) : bad_text(s); },
      reinterpret_cast<unsigned long>(StatementHandle), sql.log_text());
}

// Closes the value being collected, then opens the next one and returns SQL_NEED_DATA with its
// token. With two awaited values, the first two calls return SQL_NEED_DATA and the third executes.
extern "C" SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER *ValuePtrPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLParamData", "%lx, %lx"},
      [&](Statement &s) { return s.param_data(ValuePtrPtr); },
      reinterpret_cast<unsigned long>(StatementHandle),
      reinterpret_cast<unsigned long>(ValuePtrPtr));
}

// Character and binary values may arrive in pieces: 2 bytes and then 3 make one value of 5.
// Fixed-size types and SQL_NULL_DATA take a single call. An SQL_ERROR ends the whole dialogue, so
// the application must execute again.
extern "C" SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr,
                                        SQLLEN StrLen_or_Ind) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLPutData", "%lx, %lx, %ld"},
      [&](Statement &s) { return s.put_data(DataPtr, StrLen_or_Ind); },
      reinterpret_cast<unsigned long>(StatementHandle), reinterpret_cast<unsigned long>(DataPtr),
      static_cast<long>(StrLen_or_Ind));
}

extern "C" SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle,
                                          SQLSMALLINT *ParameterCountPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLNumParams", "%lx, %lx", ExitStyle::kNoRc},
      [&](Statement &s) { return s.num_params(ParameterCountPtr); },
      reinterpret_cast<unsigned long>(StatementHandle),
      reinterpret_cast<unsigned long>(ParameterCountPtr));
}

// Works on a connection, not a statement, and answers with an error in every case, leaving the
// output buffer and length unwritten.
extern "C" SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR *InStatementText,
                                           SQLINTEGER TextLength1, SQLWCHAR *OutStatementText,
                                           SQLINTEGER BufferLength, SQLINTEGER *TextLength2Ptr) {
  WideArg sql(InStatementText, TextLength1);
  return handle_entry<Connection>(
      ConnectionHandle, {"SQLNativeSqlW", "%lx, \"%s\", %d, ..."},
      [&](Connection &c) {
        check_buffer_length(BufferLength);
        c.add_error(ERR_DRIVER_NOT_SUPPORTED);
        return static_cast<SQLRETURN>(SQL_ERROR);
      },
      reinterpret_cast<unsigned long>(ConnectionHandle), sql.log_text(),
      static_cast<int>(TextLength1));
}

// Needs a prepared statement and a number from 1 to its parameter count. The answer is the same
// for every parameter, and null output pointers are skipped.
extern "C" SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle,
                                              SQLUSMALLINT ParameterNumber,
                                              SQLSMALLINT *DataTypePtr, SQLULEN *ParameterSizePtr,
                                              SQLSMALLINT *DecimalDigitsPtr,
                                              SQLSMALLINT *NullablePtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLDescribeParam", "%lx, %u, %lx, %lx, %lx, %lx"},
      [&](Statement &s) {
        return s.describe_param(ParameterNumber, DataTypePtr, ParameterSizePtr, DecimalDigitsPtr,
                                NullablePtr);
      },
      reinterpret_cast<unsigned long>(StatementHandle), static_cast<unsigned>(ParameterNumber),
      reinterpret_cast<unsigned long>(DataTypePtr),
      reinterpret_cast<unsigned long>(ParameterSizePtr),
      reinterpret_cast<unsigned long>(DecimalDigitsPtr),
      reinterpret_cast<unsigned long>(NullablePtr));
}
