#pragma once
// The ODBC functions the driver reports to SQLGetFunctions, and the routine that answers it.

#include <sql.h>

#include <cstddef>

#include "diag/errors.h"

namespace zodbc {

struct FunctionEntry {
  SQLUSMALLINT id;         // SQL_API_...
  SQLUSMALLINT supported;  // SQL_TRUE or SQL_FALSE
};

// Every function the driver reports on, in table order; *count receives their number.
const FunctionEntry *function_table(std::size_t *count);

// Answers SQLGetFunctions into supported:
// - SQL_API_ODBC3_ALL_FUNCTIONS: 250 16-bit words (SQL_API_ODBC3_ALL_FUNCTIONS_SIZE), the bit of
//   each supported function set in the SQL_FUNC_EXISTS layout, every other bit clear;
// - SQL_API_ALL_FUNCTIONS (the ODBC 2 form): 100 16-bit values, element id SQL_TRUE for each
//   supported function with an identifier below 100, SQL_FALSE otherwise;
// - any other identifier: one 16-bit value, SQL_TRUE when the function is in the table and
//   supported, SQL_FALSE otherwise (unknown identifiers included).
// A null supported writes nothing and gives SQL_ERROR with HY009 on diag; otherwise
// SQL_SUCCESS.
SQLRETURN get_functions(ODBCErrorContext &diag, SQLUSMALLINT function_id, SQLUSMALLINT *supported);

}  // namespace zodbc
