// SQLAllocHandle and SQLFreeHandle: dispatch to the per-kind allocation and release functions.

#include <sql.h>

#include "connection/connection.h"
#include "driver/alloc.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "driver/env.h"

using namespace zodbc;

namespace {

// A child is allocated under its parent's call lock: the environment's for a connection, the
// connection's for a statement or descriptor.
template <typename Parent, typename Alloc>
SQLRETURN alloc_child(SQLHANDLE input, SQLHANDLE *output, Alloc alloc) {
  *output = SQL_NULL_HANDLE;
  LockedHandle<Parent> parent(input);
  if (!parent) return SQL_INVALID_HANDLE;
  // The allocation function clears the parent's diagnostics and records its failures there.
  try {
    return alloc(parent.get(), output);
  } catch (...) {
    return SQL_ERROR;
  }
}

// A handle is freed under its own call lock, so a call running on it in another thread ends
// first; a connection under its environment's too (it leaves the environment's set).
template <typename T, typename Free>
SQLRETURN free_locked(SQLHANDLE handle, Free release) {
  LockedHandle<T> obj(handle);
  if (!obj) return SQL_INVALID_HANDLE;
  return release(handle);
}

SQLRETURN free_connection(SQLHANDLE handle) {
  SPEnvironment env;
  if (SPConnection conn = DriverState::singleton().handle_to_conn(handle)) {
    env = conn->get_environment();
  }
  CallLock env_lock = lock_call(env);
  return free_locked<Connection>(handle, odbc_free_conn);
}

}  // namespace

extern "C" SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                            SQLHANDLE *OutputHandlePtr) {
  // The handle's class depends on HandleType at run time, while handle_entry needs it as a
  // template argument, hence the frame without a handle.
  return locked_entry(
      {"SQLAllocHandle", "%s, %08lx", ExitStyle::kNoRc},
      [&]() -> SQLRETURN {
        // No parent has been resolved at this point, so there is nowhere to record a diagnostic.
        if (OutputHandlePtr == nullptr) return SQL_ERROR;
        switch (HandleType) {
          case SQL_HANDLE_ENV:
            // An environment has no parent, so InputHandle is not looked at.
            return odbc_alloc_env(OutputHandlePtr);
          case SQL_HANDLE_DBC:
            return alloc_child<Environment>(InputHandle, OutputHandlePtr, odbc_alloc_conn);
          case SQL_HANDLE_STMT:
            return alloc_child<Connection>(InputHandle, OutputHandlePtr, odbc_alloc_stmt);
          case SQL_HANDLE_DESC:
            return alloc_child<Connection>(InputHandle, OutputHandlePtr, odbc_alloc_desc);
          default:
            LOG("Unrecognized/unsupported handle type %d.", HandleType);
            return SQL_ERROR;
        }
      },
      handle_type_to_str(HandleType), reinterpret_cast<unsigned long>(InputHandle));
}

extern "C" SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return locked_entry(
      {"SQLFreeHandle", "%s, %08lx", ExitStyle::kNoRc},
      [&]() -> SQLRETURN {
        switch (HandleType) {
          case SQL_HANDLE_ENV:
            return free_locked<Environment>(Handle, odbc_free_env);
          case SQL_HANDLE_DBC:
            return free_connection(Handle);
          case SQL_HANDLE_STMT:
            return free_locked<Statement>(Handle, odbc_free_stmt);
          case SQL_HANDLE_DESC:
            return free_locked<Descriptor>(Handle, odbc_free_desc);
          default:
            LOG_WARN("Unrecognized/unsupported handle type %d.", HandleType);
            return SQL_ERROR;
        }
      },
      handle_type_to_str(HandleType), reinterpret_cast<unsigned long>(Handle));
}
