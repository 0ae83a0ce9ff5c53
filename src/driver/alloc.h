#pragma once
// The per-kind allocation and release functions that SQLAllocHandle and SQLFreeHandle dispatch
// to. Each allocation creates the object, registers it, adds it to its parent's set and stores
// the handle value (a child's allocation first clears its parent's diagnostics, and records
// its own failures there); each release resolves, unregisters and detaches it.

#include <sql.h>

#include "driver/handles.h"

namespace zodbc {

SQLRETURN odbc_alloc_env(SQLHANDLE *output);
SQLRETURN odbc_free_env(SQLHANDLE handle);
SQLRETURN odbc_alloc_conn(const SPEnvironment &env, SQLHANDLE *output);
SQLRETURN odbc_free_conn(SQLHANDLE handle);
SQLRETURN odbc_alloc_stmt(const SPConnection &conn, SQLHANDLE *output);
SQLRETURN odbc_free_stmt(SQLHANDLE handle);
SQLRETURN odbc_alloc_desc(const SPConnection &conn, SQLHANDLE *output);
SQLRETURN odbc_free_desc(SQLHANDLE handle);

}  // namespace zodbc
