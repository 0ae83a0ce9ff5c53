#include "connection/connection.h"

#include "driver/env.h"
#include "driver/log.h"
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
  state = CS_DISCONNECTED;
  clear_session_fields();
}

void Connection::clear_session_fields() noexcept {
  access_token.clear();
  dsn.clear();
  username.clear();
  password.clear();
}

}  // namespace zodbc
