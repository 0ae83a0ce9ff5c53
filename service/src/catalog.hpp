// The SHOW commands as SQLite eponymous virtual tables (kyvo_show_tables, ...), so
// that they can be used as table sources anywhere in a query, filtered, joined and
// aliased like tables. Each takes two optional hidden arguments, schema and table
// ('' for the schema means every schema), used by SHOW TABLE s.t and friends.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kyvo {

struct CatalogContext {
  sqlite3 *db = nullptr;
  std::string default_schema;  // service name of SQLite's "main"
  std::string user;            // grantee reported by SHOW PRIVILEGES
};

// Registers every kyvo_show_* module on `db`. `ctx` must outlive the connection.
int register_catalog(sqlite3 *db, CatalogContext *ctx);

}  // namespace kyvo
