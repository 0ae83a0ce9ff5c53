// Allocation and release of descriptors that an application asks for with SQLAllocHandle.

#include <cstdint>
#include <new>

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "driver/alloc.h"
#include "driver/driver_state.h"
#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

SQLRETURN odbc_alloc_desc(const SPConnection &conn, SQLHANDLE *output) {
  ZASSERT(conn != nullptr);
  if (output == nullptr) {
    LOG_ERROR("OutputHandlePtr is NULL!  (Driver Manager is supposed to prevent this...)");
    return SQL_ERROR;
  }
  // Clearing comes after the output check, so a call without an output pointer leaves the
  // connection's earlier errors in place.
  conn->clear_errors();
  SPDescriptor desc;
  try {
    desc = std::make_shared<Descriptor>(conn, DT_APPLICATION);
    desc->set_alloc_type(SQL_DESC_ALLOC_USER);
    // The handle is the descriptor's raw address and the local shared pointer ends with this
    // function, so registration has to happen before the handle is given out. If it throws
    // bad_alloc, *output stays untouched.
    DriverState::singleton().register_desc(desc);
  } catch (const std::bad_alloc &) {
    // There is no descriptor yet to carry the error, so it goes on the connection.
    conn->add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  *output = desc.get();
  LOG("odbc_alloc_desc:  Allocated descriptor with handle %lx",
      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(desc.get())));
  return SQL_SUCCESS;
}

// Any registered descriptor, a statement's own included: the statement keeps using it, only the
// handle stops resolving.
SQLRETURN odbc_free_desc(SQLHANDLE handle) {
  DriverState &registry = DriverState::singleton();
  // This reference keeps the object alive past unregister_desc, until the function returns.
  SPDescriptor desc = registry.handle_to_desc(handle);
  if (!desc) return SQL_INVALID_HANDLE;
  registry.unregister_desc(desc);
  LOG("odbc_free_desc:  Deleted descriptor with handle %lx",
      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle)));
  return SQL_SUCCESS;
}

SPConnection descriptor_connection(const SPDescriptor &desc) {
  return desc ? desc->get_connection() : nullptr;
}

// The conversion to the base class shares ownership with desc, and a null desc gives a null
// context.
std::shared_ptr<ODBCErrorContext> descriptor_error_context(const SPDescriptor &desc) {
  return desc;
}

}  // namespace zodbc
