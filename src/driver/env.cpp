/*
 * Creates, configures and frees environments. odbc_alloc_env puts a new object in the registry,
 * whose shared pointer keeps it alive under its address as the handle, and odbc_free_env takes it
 * out again. Setting an attribute and freeing are both refused with a function sequence error
 * while connections exist, so the ODBC version cannot change under a connection.
 */
#include "driver/env.h"

#include <sqlext.h>

#include <new>

#include "driver/alloc.h"
#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

// set_env_attr turns callers away while connections exist, so the assertion holds there; any other
// caller must make sure of it first.
void Environment::set_odbc_version(int version) {
  ZASSERT(connections.empty());
  odbc_version = version;
}

SQLRETURN Environment::get_env_attr(SQLINTEGER attribute, SQLPOINTER value) {
  if (attribute == SQL_ATTR_ODBC_VERSION) {
    LOG("ODBC version is %04x", odbc_version);
    // A null value pointer still gives SQL_SUCCESS; the version is then only logged.
    if (value) *static_cast<SQLINTEGER *>(value) = odbc_version;
    return SQL_SUCCESS;
  }
  LOG_WARN("Unrecognized/unsupported environment attribute type %d.", static_cast<int>(attribute));
  add_error(ERR_NOT_IMPLEMENTED);
  return SQL_ERROR;
}

SQLRETURN Environment::set_env_attr(SQLINTEGER attribute, SQLPOINTER value) {
  if (has_connections()) {
    // The Driver Manager never passes this on; refuse without changing anything.
    LOG_ERROR(
        "Environment %08x has allocated connections!  (Driver Manager is supposed to prevent "
        "this...)",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    add_error(ERR_FUNCTION_SEQUENCE);
    return SQL_ERROR;
  }
  if (attribute == SQL_ATTR_ODBC_VERSION) {
    // The version travels in the pointer value itself.
    int version = static_cast<int>(reinterpret_cast<intptr_t>(value));
    LOG("Setting ODBC version to %04x", version);
    set_odbc_version(version);
    return SQL_SUCCESS;
  }
  LOG_WARN("Unrecognized/unsupported environment attribute type %d.", static_cast<int>(attribute));
  add_error(ERR_NOT_IMPLEMENTED);
  return SQL_ERROR;
}

SQLRETURN odbc_alloc_env(SQLHANDLE *output) {
  SPEnvironment env;
  try {
    env = std::make_shared<Environment>();
  } catch (const std::bad_alloc &) {
    // No parent handle exists to hold a diagnostic record, so the return code alone reports the
    // failure.
    return SQL_ERROR;
  }
  DriverState::singleton().register_env(env);
  *output = env.get();
  LOG("odbc_alloc_env:  Allocated environment with handle %lx",
      reinterpret_cast<unsigned long>(env.get()));
  return SQL_SUCCESS;
}

SQLRETURN odbc_free_env(SQLHANDLE handle) {
  // This reference keeps the object alive until the function returns, even after the registry has
  // dropped its own.
  SPEnvironment env = DriverState::singleton().handle_to_env(handle);
  if (!env) return SQL_INVALID_HANDLE;
  if (env->has_connections()) {
    LOG_ERROR(
        "Environment %08x still has allocated connections!  (Driver Manager is supposed to "
        "prevent this...)",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(env.get())));
    // SQLFreeHandle runs in locked_entry, which clears no diagnostics, so older records are
    // dropped here.
    env->clear_errors();
    env->add_error(ERR_FUNCTION_SEQUENCE);
    return SQL_ERROR;
  }
  DriverState::singleton().unregister_env(env);
  LOG("odbc_free_env:  Deleted environment with handle %lx",
      reinterpret_cast<unsigned long>(env.get()));
  return SQL_SUCCESS;
}

}  // namespace zodbc
