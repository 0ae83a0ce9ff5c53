// Placeholder allocation of connection handles until the connection object exists: refuses
// cleanly with a record on the environment.
#include "diag/errors.h"
#include "driver/alloc.h"
#include "driver/env.h"

namespace zodbc {

SQLRETURN odbc_alloc_conn(const SPEnvironment &env, SQLHANDLE *output) {
  env->clear_errors();
  env->add_error(ERR_NOT_IMPLEMENTED, "Connections are not available in this build");
  return SQL_ERROR;
}

SQLRETURN odbc_free_conn(SQLHANDLE handle) { return SQL_INVALID_HANDLE; }

}  // namespace zodbc
