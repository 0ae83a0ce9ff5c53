// Allocation and release of statement handles (called by SQLAllocHandle and SQLFreeHandle).

#include <cstdint>
#include <new>

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "diag/errors.h"
#include "driver/alloc.h"
#include "driver/call_lock.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/zassert.h"

namespace zodbc {

namespace {

// A statement gives its cursor and prepared statement back to the service when it ends, over its
// connection: whichever thread drops the last reference (a SQLCancel that raced a free, say), the
// end runs under the connection's call lock like any other exchange of the connection.
struct StatementDeleter {
  void operator()(Statement *stmt) const noexcept {
    CallLock lock = lock_call(stmt->get_connection());
    delete stmt;
  }
};

}  // namespace

SQLRETURN odbc_alloc_stmt(const SPConnection &conn, SQLHANDLE *output) {
  ZASSERT(conn != nullptr);
  if (output == nullptr) {
    LOG_ERROR("OutputHandlePtr is NULL!  (Driver Manager is supposed to prevent this...)");
    return SQL_ERROR;
  }
  conn->clear_errors();
  DriverState &registry = DriverState::singleton();
  SPStatement stmt;
  SPDescriptor descs[4];
  try {
    descs[0] = std::make_shared<Descriptor>(conn, DT_APPLICATION);
    descs[1] = std::make_shared<Descriptor>(conn, DT_APPLICATION);
    descs[2] = std::make_shared<Descriptor>(conn, DT_IMPLEMENTATION);
    descs[2]->mark_row_implementation();
    descs[3] = std::make_shared<Descriptor>(conn, DT_IMPLEMENTATION);
    stmt = SPStatement(new Statement(conn, descs[0], descs[1], descs[2], descs[3]),
                       StatementDeleter());
  } catch (const std::bad_alloc &) {
    conn->add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  // Registration allocates too; undo what was done if it fails so that nothing half-made
  // stays reachable.
  int registered_descs = 0;
  bool registered_stmt = false;
  try {
    for (const SPDescriptor &d : descs) {
      registry.register_desc(d);
      ++registered_descs;
    }
    registry.register_stmt(stmt);
    registered_stmt = true;
    conn->add_statement(stmt);
  } catch (const std::bad_alloc &) {
    if (registered_stmt) registry.unregister_stmt(stmt);
    for (int i = 0; i < registered_descs; ++i) registry.unregister_desc(descs[i]);
    conn->add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  *output = stmt.get();
  LOG("odbc_alloc_stmt:  Allocated statement with handle %08x",
      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(stmt.get())));
  return SQL_SUCCESS;
}

SQLRETURN odbc_free_stmt(SQLHANDLE handle) {
  DriverState &registry = DriverState::singleton();
  // This local reference keeps the statement and its descriptors alive until the function returns,
  // although the registry entries go first.
  SPStatement stmt = registry.handle_to_stmt(handle);
  if (!stmt) return SQL_INVALID_HANDLE;
  registry.unregister_stmt(stmt);
  for (const SPDescriptor *d : {&stmt->get_app_row_desc(), &stmt->get_app_param_desc(),
                                &stmt->get_impl_row_desc(), &stmt->get_impl_param_desc()}) {
    // A descriptor that is no longer registered is skipped.
    if (registry.handle_to_desc(d->get()) != nullptr) registry.unregister_desc(*d);
  }
  // The statement holds its connection weakly, so there may be none left to detach from.
  if (SPConnection conn = stmt->get_connection()) conn->remove_statement(stmt);
  LOG("odbc_free_stmt:  Deleted statement with handle %08x",
      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle)));
  // The last reference (usually this one) releases the cursor and prepared statement.
  return SQL_SUCCESS;
}

SPConnection statement_connection(const SPStatement &stmt) {
  return stmt ? stmt->get_connection() : nullptr;
}

std::shared_ptr<ODBCErrorContext> statement_error_context(const SPStatement &stmt) {
  return stmt;
}

}  // namespace zodbc
