// Placeholder allocation of explicit descriptors until the descriptor object exists.
#include "driver/alloc.h"

namespace zodbc {

SQLRETURN odbc_alloc_desc(const SPConnection &conn, SQLHANDLE *output) { return SQL_ERROR; }
SQLRETURN odbc_free_desc(SQLHANDLE handle) { return SQL_INVALID_HANDLE; }

}  // namespace zodbc
