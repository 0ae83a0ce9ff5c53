// Allocation and release of connection handles (called by SQLAllocHandle and SQLFreeHandle).

#include <cstdint>
#include <new>

#include "connection/connection.h"
#include "diag/errors.h"
#include "driver/alloc.h"
#include "driver/env.h"
#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

SQLRETURN odbc_alloc_conn(const SPEnvironment &env, SQLHANDLE *output) {
  ZASSERT(env != NULL);
  if (output == nullptr) {
    LOG_ERROR("OutputHandlePtr is NULL!  (Driver Manager is supposed to prevent this...)");
    return SQL_ERROR;
  }
  env->clear_errors();
  DriverState &registry = DriverState::singleton();
  SPConnection conn;
  bool registered = false;
  try {
    conn = std::make_shared<Connection>(env);
    registry.register_conn(conn);
    registered = true;
    env->add_connection(conn);
  } catch (const std::bad_alloc &) {
    if (registered) registry.unregister_conn(conn);
    env->add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  *output = conn.get();
  LOG("odbc_alloc_conn:  Allocated connection with handle %lx",
      reinterpret_cast<unsigned long>(conn.get()));
  return SQL_SUCCESS;
}

SQLRETURN odbc_free_conn(SQLHANDLE handle) {
  SPConnection conn = DriverState::singleton().handle_to_conn(handle);
  if (!conn) return SQL_INVALID_HANDLE;
  if (conn->is_connected()) {
    // The Driver Manager never passes this on; a direct caller gets a record and keeps the
    // handle, so that its open session is not torn down under it.
    LOG_ERROR(
        "Attempt to free connection handle %08x while still connected!  (Driver Manager is "
        "supposed to prevent this...)",
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle)));
    conn->clear_errors();
    conn->add_error(ERR_FUNCTION_SEQUENCE);
    return SQL_ERROR;
  }
  DriverState::singleton().unregister_conn(conn);
  if (SPEnvironment env = conn->get_environment()) env->remove_connection(conn);
  LOG("odbc_free_conn:  Deleted connection with handle %lx",
      reinterpret_cast<unsigned long>(conn.get()));
  return SQL_SUCCESS;
}

}  // namespace zodbc
