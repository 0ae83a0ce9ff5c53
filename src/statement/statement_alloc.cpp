// Placeholder allocation of statement handles until the statement object exists.
#include "driver/alloc.h"

namespace zodbc {

SQLRETURN odbc_alloc_stmt(const SPConnection &conn, SQLHANDLE *output) { return SQL_ERROR; }
SQLRETURN odbc_free_stmt(SQLHANDLE handle) { return SQL_INVALID_HANDLE; }

}  // namespace zodbc
