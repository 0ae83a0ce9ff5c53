// Exported entry points that describe a result, bind its columns and move through it.

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/utf_strings.h"

using namespace zodbc;

// handle_entry gets the handle, the log entry and the work; the lambda is what runs on the
// Statement. The arguments after the lambda fill the format string in order, so each is cast to
// the type its conversion names: a changed format needs changed arguments, or the logged text
// reads the wrong values.
extern "C" SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle,
                                              SQLSMALLINT *ColumnCountPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLNumResultCols", "%lx, %lx"},
      [&](Statement &s) { return s.num_result_cols(ColumnCountPtr); },
      (unsigned long)StatementHandle, (unsigned long)ColumnCountPtr);
}

extern "C" SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                             SQLWCHAR *ColumnName, SQLSMALLINT BufferLength,
                                             SQLSMALLINT *NameLengthPtr, SQLSMALLINT *DataTypePtr,
                                             SQLULEN *ColumnSizePtr, SQLSMALLINT *DecimalDigitsPtr,
                                             SQLSMALLINT *NullablePtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLDescribeColW", "%p, %u, %p, %p, %p, %p, %p, %p"},
      [&](Statement &s) {
        // The length is checked inside the lambda, before describe_col is given the buffer. ODBC
        // counts it in characters here but in bytes for SQLColAttributeW, so the two must not be
        // treated alike.
        check_buffer_length(BufferLength);
        return s.describe_col(ColumnNumber, ColumnName, BufferLength, NameLengthPtr, DataTypePtr,
                              ColumnSizePtr, DecimalDigitsPtr, NullablePtr);
      },
      (void *)StatementHandle, (unsigned)ColumnNumber, (void *)ColumnName, (void *)NameLengthPtr,
      (void *)DataTypePtr, (void *)ColumnSizePtr, (void *)DecimalDigitsPtr, (void *)NullablePtr);
}

extern "C" SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                              SQLUSMALLINT FieldIdentifier,
                                              SQLPOINTER CharacterAttributePtr,
                                              SQLSMALLINT BufferLength,
                                              SQLSMALLINT *StringLengthPtr,
                                              SQLLEN *NumericAttributePtr) {
  // The literal dots stand for the four parameters left out of the log: both output areas,
  // BufferLength and StringLengthPtr. Which output is filled depends on FieldIdentifier: text goes
  // through CharacterAttributePtr, numbers through NumericAttributePtr.
  return handle_entry<Statement>(
      StatementHandle, {"SQLColAttributeW", "%08lx, %u, %s (%u), ..."},
      [&](Statement &s) {
        // A negative length is refused for text fields only (by the text store): for numeric
        // fields ODBC ignores BufferLength.
        return s.col_attribute(ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                               StringLengthPtr, NumericAttributePtr);
      },
      (unsigned long)StatementHandle, (unsigned)ColumnNumber, colattr_to_str(FieldIdentifier),
      (unsigned)FieldIdentifier);
}

// No data moves here. Under ODBC the value and indicator pointers are deferred: a later fetch
// writes through them, so the application must keep both alive until the column is unbound or
// bound again.
extern "C" SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                        SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr,
                                        SQLLEN BufferLength, SQLLEN *StrLen_or_IndPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLBindCol", "%08lx, %u, %s (%d), %08lx, %ld, %08lx"},
      [&](Statement &s) {
        // The length matters to fetches still to come, so it is checked now, while the call that
        // passed it can still report a bad one.
        check_buffer_length(BufferLength);
        return s.bind_col(ColumnNumber, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr);
      },
      (unsigned long)StatementHandle, (unsigned)ColumnNumber, sqlctype_to_str(TargetType),
      (int)TargetType, (unsigned long)TargetValuePtr, (long)BufferLength,
      (unsigned long)StrLen_or_IndPtr);
}

extern "C" SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT Col_or_Param_Num,
                                        SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr,
                                        SQLLEN BufferLength, SQLLEN *StrLen_or_IndPtr) {
  // A constant, so that the frame's tests of it fold away: this call is made once per value.
  static constexpr EntrySpec kSpec{"SQLGetData", "%p, %u, %s (%d), %p, %ld, %p"};
  return handle_entry<Statement>(
      StatementHandle, kSpec,
      [&](Statement &s) {
        check_buffer_length(BufferLength);
        // There is no row argument: set_pos chooses the row within a rowset, and a new scrolling
        // rowset starts again at its first row (setpos_index 0).
        return s.get_data(Col_or_Param_Num, TargetType, TargetValuePtr, BufferLength,
                          StrLen_or_IndPtr);
      },
      (void *)StatementHandle, (unsigned)Col_or_Param_Num, LoggedName{sqlctype_to_str, TargetType},
      (int)TargetType, (void *)TargetValuePtr, (long)BufferLength, (void *)StrLen_or_IndPtr);
}

extern "C" SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  static constexpr EntrySpec kSpec{"SQLFetch", "%08lx"};  // a constant: once per row
  return handle_entry<Statement>(
      StatementHandle, kSpec, [&](Statement &s) { return s.fetch_and_process_rows(); },
      (unsigned long)StatementHandle);
}

extern "C" SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                            SQLLEN FetchOffset) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLFetchScroll", "%p, %s (%d), %ld"},
      [&](Statement &s) {
        // The flag and the two null pointers set this call apart from SQLExtendedFetch:
        // SQLFetchScroll has no output arguments of its own, as ODBC reports its row count and
        // statuses through buffers set as statement attributes.
        return s.fetch_scroll(FetchOrientation, FetchOffset, true, nullptr, nullptr);
      },
      (void *)StatementHandle, fetchorient_to_str(FetchOrientation), (int)FetchOrientation,
      (long)FetchOffset);
}

extern "C" SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle,
                                              SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset,
                                              SQLULEN *RowCountPtr, SQLUSMALLINT *RowStatusArray) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLExtendedFetch", "%p, %s (%d), %ld, %p, %p"},
      [&](Statement &s) {
        // ODBC declares the orientation unsigned here but signed for SQLFetchScroll. The defined
        // codes are small and survive the cast; 65535 would become -1, which next_rowset answers
        // with kBadOrientation. The count and the status array are the caller's own arguments
        // here.
        return s.fetch_scroll(static_cast<SQLSMALLINT>(FetchOrientation), FetchOffset, false,
                              RowCountPtr, RowStatusArray);
      },
      (void *)StatementHandle, fetchorient_to_str(static_cast<SQLSMALLINT>(FetchOrientation)),
      (int)FetchOrientation, (long)FetchOffset, (void *)RowCountPtr, (void *)RowStatusArray);
}

extern "C" SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN *RowCountPtr) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLRowCount", "%08lx, %08lx", ExitStyle::kNoRc},
      [&](Statement &s) { return s.row_count(RowCountPtr); }, (unsigned long)StatementHandle,
      (unsigned long)RowCountPtr);
}

// Positioning within the rowset; cursors are read-only.
extern "C" SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber,
                                       SQLUSMALLINT Operation, SQLUSMALLINT LockType) {
  // RowNumber counts from 1 within the rowset, not the whole result. It is passed on unchecked,
  // because set_pos finds out how many rows the rowset has.
  return handle_entry<Statement>(
      StatementHandle, {"SQLSetPos", "%lx, %lu, %u, %u"},
      [&](Statement &s) { return s.set_pos(RowNumber, Operation, LockType); },
      (unsigned long)StatementHandle, (unsigned long)RowNumber, (unsigned)Operation,
      (unsigned)LockType);
}

// A statement has exactly one result set.
extern "C" SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
  // This entry does not pass through handle_entry, so it catches exceptions itself: building the
  // string can throw, and nothing may unwind into a C caller. The catch gives the same SQL_NO_DATA
  // that is handed to unsupported_entry, so an application looping over results stops there too.
  try {
    const std::string line = format_string("TODO:  SQLMoreResults(%lx), returning SQL_NO_DATA",
                                           (unsigned long)StatementHandle);
    return unsupported_entry(line.c_str(), SQL_NO_DATA);
  } catch (...) {
    return SQL_NO_DATA;
  }
}
