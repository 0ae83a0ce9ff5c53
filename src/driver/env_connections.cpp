// The environment's set of connections.

#include "connection/connection.h"
#include "driver/env.h"
#include "util/zassert.h"

namespace zodbc {

// The connection must already point back to this environment, and adding it a second time fails an
// assertion.
void Environment::add_connection(const SPConnection &conn) {
  ZASSERT(conn != NULL);
  ZASSERT(conn->get_environment().get() == this);
  ZASSERT(connections.find(conn) == connections.end());
  connections.insert(conn);
}

void Environment::remove_connection(const SPConnection &conn) {
  ZASSERT(conn != NULL);
  ZASSERT(conn->get_environment().get() == this);
  // The set compares addresses, so a count of 0 means this connection was not in it.
  const size_t count = connections.erase(conn);
  ZASSERT(count == 1);
}

}  // namespace zodbc
