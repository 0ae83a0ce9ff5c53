// SQLGetDiagRecW and SQLGetDiagFieldW.

#include <sql.h>
#include <sqlucode.h>

#include "diag/diagnostics.h"

// Exports the two ODBC entry points that read diagnostics, each handing its arguments unchanged to
// the zodbc function that takes the lock, writes the trace lines and keeps exceptions from
// crossing the C boundary.
extern "C" SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                            SQLSMALLINT RecNumber, SQLWCHAR *SQLState,
                                            SQLINTEGER *NativeErrorPtr, SQLWCHAR *MessageText,
                                            SQLSMALLINT BufferLength, SQLSMALLINT *TextLengthPtr) {
  return zodbc::get_diag_rec(HandleType, Handle, RecNumber, SQLState, NativeErrorPtr, MessageText,
                             BufferLength, TextLengthPtr);
}

// Lengths here count bytes, not characters as in SQLGetDiagRecW, and DiagInfoPtr is untyped
// because its type depends on DiagIdentifier.
extern "C" SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                              SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                                              SQLPOINTER DiagInfoPtr, SQLSMALLINT BufferLength,
                                              SQLSMALLINT *StringLengthPtr) {
  return zodbc::get_diag_field(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr,
                               BufferLength, StringLengthPtr);
}
