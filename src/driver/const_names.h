#pragma once
// Names of ODBC constants for the log.
//
// Each function turns an ODBC constant into the text of its macro name as the ODBC headers spell
// it ("SQL_NO_DATA" for 100), or into the function's fallback text ("UNKNOWN", or "UNKNOWN!" for
// env_attr_to_string) for a value it does not know. The result is a pointer to a constant,
// zero-terminated text with static storage: no formatting, no allocation, never null. Where ODBC
// gives one value several macro names, the name listed here is the one returned.
//
// The argument widths are fixed: a function with a 16-bit argument compares the value
// after conversion to 16 bits (the parameter type does it), so 65536 + n is named like n.
//
// The names come from constant value -> name tables (one per function) that are searched; the
// tables are exposed through const_name_table() so that tests can count and check them. Nothing
// here is used for behaviour, only for log lines.

#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

namespace zodbc {

const char *handle_type_to_str(SQLSMALLINT handle_type);     // SQL_HANDLE_ENV ... DESC
const char *sqlreturn_to_str(SQLSMALLINT rc);                // SQL_SUCCESS ... SQL_NO_DATA
const char *txend_to_str(SQLSMALLINT completion_type);       // SQL_COMMIT, SQL_ROLLBACK
const char *freestmtopt_to_str(SQLUSMALLINT option);         // SQL_CLOSE, UNBIND, RESET_PARAMS
const char *param_iotype_to_str(SQLSMALLINT io_type);        // SQL_PARAM_INPUT ...
const char *bulkop_to_str(SQLSMALLINT operation);            // SQL_ADD ... FETCH_BY_BOOKMARK
const char *fetchorient_to_str(SQLSMALLINT orientation);     // SQL_FETCH_NEXT ... BOOKMARK
const char *rowstatus_to_str(SQLUSMALLINT row_status);       // SQL_ROW_SUCCESS ...
const char *diagfield_to_str(SQLSMALLINT diag_identifier);   // SQL_DIAG_RETURNCODE (1) ... (12)
const char *connattr_to_str(SQLINTEGER attribute);           // 17 connection attributes
const char *stmtattr_to_str(SQLINTEGER attribute);           // 34 statement attributes
const char *colattr_to_str(SQLUSMALLINT field_identifier);   // SQLColAttribute field codes
const char *descfield_to_str(SQLSMALLINT field_identifier);  // 43 descriptor fields
const char *sqltype_to_str(SQLSMALLINT sql_type);            // 37 SQL data types
const char *sqlctype_to_str(SQLSMALLINT c_type);             // 23 C data types
const char *funcid_to_str(SQLUSMALLINT function_id);         // 58 SQL_API_ + ODBC3_ALL_FUNCTIONS
const char *infotype_to_str(SQLUSMALLINT info_type);         // 178 SQLGetInfo types
const char *env_attr_to_string(SQLINTEGER attribute);        // fallback "UNKNOWN!"
const char *request_to_str(SQLUSMALLINT request);            // ODBC_ADD_DSN ... REMOVE_DSN

// ---- The tables behind the functions (for tests and documentation tools) ----

struct ConstantName {
  std::int32_t value;
  const char *name;
};

// How a function converts its argument before the search.
enum ConstArgWidth : int { CAW_INT16 = 0, CAW_UINT16 = 1, CAW_INT32 = 2 };

struct ConstantNameTable {
  const char *function;  // e.g. "sqlreturn_to_str"
  ConstArgWidth width;
  const char *fallback;  // "UNKNOWN" or "UNKNOWN!"
  const ConstantName *entries;
  std::size_t count;
};

// Every table, one per function above, in the order of the declarations; *count receives their
// number. Within a table the values are distinct and each fits the function's argument width
// (checked at compile time).
const ConstantNameTable *const_name_tables(std::size_t *count);

// The table of one function by its name, or nullptr.
const ConstantNameTable *const_name_table(const char *function);

}  // namespace zodbc
