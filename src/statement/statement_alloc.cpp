// Placeholder allocation of statement handles until the statement object exists.
#include "driver/alloc.h"
#include "driver/handles.h"

namespace zodbc {

SQLRETURN odbc_alloc_stmt(const SPConnection &conn, SQLHANDLE *output) { return SQL_ERROR; }
SQLRETURN odbc_free_stmt(SQLHANDLE handle) { return SQL_INVALID_HANDLE; }

// Until statements exist no handle of this kind is ever registered.
SPConnection statement_connection(const SPStatement &stmt) { return nullptr; }
std::shared_ptr<ODBCErrorContext> statement_error_context(const SPStatement &stmt) { return nullptr; }

}  // namespace zodbc
