// Placeholder allocation of explicit descriptors until the descriptor object exists.
#include "driver/alloc.h"
#include "driver/handles.h"

namespace zodbc {

SQLRETURN odbc_alloc_desc(const SPConnection &conn, SQLHANDLE *output) {
  return SQL_ERROR;
}
SQLRETURN odbc_free_desc(SQLHANDLE handle) {
  return SQL_INVALID_HANDLE;
}

// Until descriptors exist no handle of this kind is ever registered.
SPConnection descriptor_connection(const SPDescriptor &desc) {
  return nullptr;
}
std::shared_ptr<ODBCErrorContext> descriptor_error_context(const SPDescriptor &desc) {
  return nullptr;
}

}  // namespace zodbc
