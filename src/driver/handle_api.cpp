// SQLAllocHandle and SQLFreeHandle: dispatch to the per-kind allocation and release functions.

#include <sql.h>

#include "driver/alloc.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "driver/env.h"

using namespace zodbc;

namespace {

// Resolves the parent handle and runs the allocation function on it. Each handle kind has its own
// registry set, so a parent of the wrong kind is not found and gives SQL_INVALID_HANDLE. The
// output is nulled first, so that failure leaves no stale handle with the caller.
template <typename Parent, typename Alloc>
SQLRETURN alloc_child(SQLHANDLE input, SQLHANDLE *output, Alloc alloc) {
  *output = SQL_NULL_HANDLE;
  auto parent = DriverState::singleton().lookup<Parent>(input);
  if (!parent) return SQL_INVALID_HANDLE;
  // The allocation function clears the parent's diagnostics and records its failures there.
  try {
    return alloc(parent, output);
  } catch (...) {
    // The exception ends here, so locked_entry sees an ordinary return and logs no error line of
    // its own.
    return SQL_ERROR;
  }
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

// The raw handle is passed on unresolved: odbc_free_env, for one, looks it up itself and returns
// SQL_INVALID_HANDLE when it is not registered.
extern "C" SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return locked_entry(
      {"SQLFreeHandle", "%s, %08lx", ExitStyle::kNoRc},
      [&]() -> SQLRETURN {
        switch (HandleType) {
          case SQL_HANDLE_ENV:
            return odbc_free_env(Handle);
          case SQL_HANDLE_DBC:
            return odbc_free_conn(Handle);
          case SQL_HANDLE_STMT:
            return odbc_free_stmt(Handle);
          case SQL_HANDLE_DESC:
            return odbc_free_desc(Handle);
          default:
            LOG_WARN("Unrecognized/unsupported handle type %d.", HandleType);
            return SQL_ERROR;
        }
      },
      handle_type_to_str(HandleType), reinterpret_cast<unsigned long>(Handle));
}
