#pragma once
// The ODBC environment: the parent of connections, holding the ODBC version the application
// declared.

#include <sql.h>

#include <set>

#include "diag/errors.h"
#include "driver/const_names.h"
#include "driver/driver_state.h"
#include "driver/handles.h"
#include "driver/locks.h"

namespace zodbc {

class Environment : public ODBCErrorContext, public CallSerialised {
 public:
  void add_connection(const SPConnection &conn);
  void remove_connection(const SPConnection &conn);
  bool has_connections() const { return !connections.empty(); }
  const HandleSet<Connection> &get_connections() const { return connections; }

  int get_odbc_version() const { return odbc_version; }
  void set_odbc_version(int version);

  // Commits or rolls back on every connection; stops at the first failure.
  SQLRETURN end_all_transactions(SQLSMALLINT completion_type);

  SQLRETURN get_env_attr(SQLINTEGER attribute, SQLPOINTER value);
  SQLRETURN set_env_attr(SQLINTEGER attribute, SQLPOINTER value);

 private:
  HandleSet<Connection> connections;
  int odbc_version = 0;
};

}  // namespace zodbc
