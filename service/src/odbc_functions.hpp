// SQL functions behind ODBC scalar functions that SQLite has no single built-in for
// (kyvo_odbc_right, kyvo_odbc_locate, kyvo_odbc_round, ...; see odbc_escapes.cpp), and
// kyvo_string_agg, string_agg with ORDER BY (see sql_rewrite.hpp).
#pragma once

#include <sqlite3.h>

#include "catalog.hpp"

namespace kyvo {

// Registers the functions on `db`; `ctx` (user and schema names) must outlive it.
void register_odbc_functions(sqlite3 *db, const CatalogContext *ctx);

}  // namespace kyvo
