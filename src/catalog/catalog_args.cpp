#include "catalog/catalog_args.h"

#include "util/utf_strings.h"

namespace zodbc {

CatalogArg catalog_arg(const SQLWCHAR *name, SQLSMALLINT length) {
  if (name == nullptr) return std::nullopt;
  return sqlwchar_to_utf8(name, length);
}

}  // namespace zodbc
