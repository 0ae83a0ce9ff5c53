#pragma once
// The work of SQLGetInfoW, apart from the handle: answers one InfoType into the application's
// (InfoValuePtr, BufferLength, StringLengthPtr) from the rows of info_table.h.

#include <sql.h>

#include <string>

#include "diag/errors.h"

namespace zodbc {

// The few answers that belong to the connection rather than to the driver. The entry point fills
// it from its Connection; an unconnected connection leaves the fields empty.
struct ConnectionInfo {
  std::string dsn;          // SQL_DATA_SOURCE_NAME ("" after a connection string without DSN)
  std::string server_name;  // SQL_SERVER_NAME
  std::string user_name;    // SQL_USER_NAME
};

// Stores the answer for info_type:
// - text: as UTF-16 into value (buffer_length bytes), cut to fit with a terminator. *string_length
//   receives the full length of the answer in bytes, terminator excluded, so that a caller can
//   size its buffer. A cut answer gives SQL_SUCCESS_WITH_INFO and 01004 "Data truncated"; a null
//   value only reports the length. A negative buffer_length writes nothing and gives SQL_ERROR
//   with HY090 "Invalid string or buffer length".
// - 16-bit and 32-bit answers: stored at value (nothing when it is null); buffer_length and
//   string_length are not used.
// - InfoTypes the driver does not answer: SQL_ERROR, a warning in the log and one record on
//   diag: HYC00 "Feature not implemented" for InfoTypes the driver knows (the handle-valued ones,
//   SQL_SCROLL_CONCURRENCY, SQL_DM_VER), S1096 "Information type out of range" for any other.
// Text from the connection that is not valid UTF-8 throws utf_error (nothing written).
SQLRETURN get_info(ODBCErrorContext &diag, const ConnectionInfo &conn, SQLUSMALLINT info_type,
                   SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT *string_length);

}  // namespace zodbc
