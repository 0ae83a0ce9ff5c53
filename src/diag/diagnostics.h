#pragma once
// Reading back the diagnostic records that the last call on a handle left: the records behind
// a handle of any kind, and the work of SQLGetDiagRecW and SQLGetDiagFieldW (run under the
// handle's call lock, with their TRACE entry and exit lines).

#include <sql.h>

#include <memory>

#include "diag/errors.h"

namespace zodbc {

// The records of a registered handle, or empty (null handle, unregistered, unknown kind).
std::shared_ptr<ODBCErrorContext> get_error_context(SQLSMALLINT handle_type, SQLHANDLE handle);

// Record numbers start at 1. BufferLength and *TextLengthPtr count UTF-16 characters. A
// connection's DiagMsgMaxLength caps the buffer of the connection's own handles.
SQLRETURN get_diag_rec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                       SQLWCHAR *SQLState, SQLINTEGER *NativeErrorPtr, SQLWCHAR *MessageText,
                       SQLSMALLINT BufferLength, SQLSMALLINT *TextLengthPtr) noexcept;

// BufferLength and *StringLengthPtr count bytes. Unsupported fields give SQL_ERROR without
// adding a record.
SQLRETURN get_diag_field(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                         SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                         SQLSMALLINT BufferLength, SQLSMALLINT *StringLengthPtr) noexcept;

// "ODBC 3.0" for SQLSTATEs of class IM, "ISO 9075" for the others.
const char *diag_class_origin(const char *sqlstate);

}  // namespace zodbc
