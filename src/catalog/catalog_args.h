#pragma once
// The name arguments of the catalog functions, once they are UTF-8: a name is either absent (a
// null pointer from the application) or a text, possibly empty.

#include <sqltypes.h>

#include <optional>
#include <string>

namespace zodbc {

using CatalogArg = std::optional<std::string>;

// An application's name argument: a null pointer is absent, SQL_NTS means zero-terminated, any
// other length counts UTF-16 units. Another negative length throws invalid_length_error and
// invalid UTF-16 throws utf_error (both reported by the entry-point frame).
CatalogArg catalog_arg(const SQLWCHAR *name, SQLSMALLINT length);

// The length of a name argument for the log: SQL_NTS becomes the name's own length in UTF-16
// units (at most 32767); a null name or any other length is returned as given.
SQLSMALLINT resolve_name_length(const SQLWCHAR *name, SQLSMALLINT length);

// Absent and empty names restrict nothing.
inline bool arg_empty(const CatalogArg &arg) {
  return !arg || arg->empty();
}

// The text of a name, "" when absent.
inline const std::string &arg_text(const CatalogArg &arg) {
  static const std::string kEmpty;
  return arg ? *arg : kEmpty;
}

// The name for a log line: "NULL" when absent.
inline const char *arg_for_log(const CatalogArg &arg) {
  return arg ? arg->c_str() : "NULL";
}

}  // namespace zodbc
