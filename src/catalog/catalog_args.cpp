/*
 * Turns the name arguments of ODBC calls into optional UTF-8 text and works out their lengths for
 * logging.
 */
#include "catalog/catalog_args.h"

#include <sqlext.h>

#include <algorithm>
#include <cstddef>

#include "util/utf_strings.h"

namespace zodbc {

SQLSMALLINT resolve_name_length(const SQLWCHAR *name, SQLSMALLINT length) {
  if (name == nullptr || length != SQL_NTS) return length;
  // Capped before the cast, because a length of 40000 would otherwise wrap to -25536.
  return static_cast<SQLSMALLINT>(std::min<std::size_t>(basic_strlen(name), 32767));
}

CatalogArg catalog_arg(const SQLWCHAR *name, SQLSMALLINT length) {
  if (name == nullptr) return std::nullopt;
  return sqlwchar_to_utf8(name, length);
}

}  // namespace zodbc
