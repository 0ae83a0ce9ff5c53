#include "connection/connection.h"

#include "driver/env.h"
#include "driver/log.h"
#include "util/wipe.h"
#include "util/zassert.h"

namespace zodbc {

const char *connection_state_to_str(ConnectionState state) {
  static const char *const kNames[] = {"CS_DISCONNECTED", "CS_CONNECTED",
                                       "CS_DISCONNECT_REQUESTED"};
  const unsigned index = static_cast<unsigned>(state);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "UNKNOWN";
}

Connection::Connection(const SPEnvironment &env) : environment(env) {
  ZASSERT(env != NULL);
}

Connection::~Connection() {
  try {
    if (state == CS_CONNECTED) {
      LOG_ERROR("Destructor called on Connection object that is still in the CS_CONNECTED state!");
    }
  } catch (...) {
    // Logging is best effort here; the session must be released regardless.
  }
  if (state != CS_DISCONNECTED) release_session();
  clear_session_fields();
}

void Connection::release_session() noexcept {
  try {
    // Statements hold only weak references to us; the set must be empty before logout.
    {
      WriteLockGuard lock(statements_lock);
      statements.clear();
    }
    SQLRETURN rc = close_db_session();
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      LOG_WARN("Couldn't close the server session, oh well.");
    }
  } catch (...) {
    // Nothing may escape a destructor; the session expires on the service by itself.
  }
  cleanup_curl();
  state = CS_DISCONNECTED;
  clear_session_fields();
}

void Connection::clear_session_fields() noexcept {
  wipe(access_token);
  dsn.clear();
  username.clear();
  wipe(password);
}

}  // namespace zodbc
