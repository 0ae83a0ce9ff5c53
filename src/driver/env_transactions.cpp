// Commit or rollback on every connection of an environment.

#include "connection/connection.h"
#include "driver/call_lock.h"
#include "driver/env.h"

namespace zodbc {

SQLRETURN Environment::end_all_transactions(SQLSMALLINT completion_type) {
  SQLRETURN rc = SQL_SUCCESS;
  // A copy: ending a transaction must not depend on the set staying unchanged meanwhile.
  const HandleSet<Connection> conns = connections;
  for (const SPConnection &conn : conns) {
    // The caller holds the environment's lock; each connection's is taken after it, once a call
    // another thread runs on it has been cancelled.
    conn->stop_calls_of_other_threads();
    CallLock lock = lock_call(conn);
    conn->clear_errors();
    rc = conn->end_transaction(completion_type);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      // The failing connection keeps its records; the environment gets copies so that an
      // application that asked the environment can read why. The rest are not touched.
      append_errors(*conn);
      break;
    }
  }
  return rc;
}

}  // namespace zodbc
