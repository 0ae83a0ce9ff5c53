// The statement's state machine and the release of its server resources.
#include "connection/connection.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/zassert.h"

namespace zodbc {

SQLRETURN Statement::goto_state(StatementState new_state) {
  if (new_state == state) return SQL_SUCCESS;
  LOG("Going to state %d", static_cast<int>(new_state));
  ZASSERT(new_state != SS_EXECUTED);
  implicitly_executed = false;
  // Releases are queued on the connection, so leaving a state never fails on the service.
  if (state == SS_EXECUTED) close_cursor();
  if (new_state == SS_ALLOCATED && state == SS_PREPARED) release_prepared_sql();
  if (state != new_state) {
    LOG_ERROR("Can't transition from state %d to new state %d", static_cast<int>(state),
              static_cast<int>(new_state));
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN Statement::release_prepared_sql() {
  if (state != SS_PREPARED) {
    LOG_WARN("Releasing prepared SQL but we aren't in SS_PREPARED state.  State is %d.",
             static_cast<int>(state));
  }
  ZASSERT(!prepared_stmt_path.empty() && invocation_path.empty());
  LOG("Releasing prepared SQL.  Prepared stmt path is:\n\t%s", prepared_stmt_path.c_str());

  // The connection keeps it for the next statement of the same text (and releases what it
  // cannot keep).
  SPConnection connection = get_connection();
  if (connection) {
    KeptPrepared kept;
    kept.path = std::move(prepared_stmt_path);
    kept.command_type = command_type;
    kept.num_parameters = num_parameters;
    kept.generation = prepared_generation;
    connection->keep_prepared(sql_text, std::move(kept));
  }
  prepared_stmt_path.clear();
  prepared_reused = false;
  result_set_schema = Json::Value();
  describe_result_into_ird();
  reset_rowset_state();
  implicitly_executed = false;
  LOG("Successfully released prepared-statement SQL");
  state = SS_ALLOCATED;
  return SQL_SUCCESS;
}

SQLRETURN Statement::close_cursor() {
  if (state != SS_EXECUTED) {
    LOG("close_cursor():  state (%d) is not SS_EXECUTED; no cursor to release",
        static_cast<int>(state));
    LOG("invocation path = %s", invocation_path.c_str());
    ZASSERT(invocation_path.empty());
    return SQL_SUCCESS;
  }
  LOG("close_cursor():  state is SS_EXECUTED.\n\tinvocation path = %s\n\tprepared path = %s",
      invocation_path.c_str(), prepared_stmt_path.c_str());
  ZASSERT(!invocation_path.empty() && !prepared_stmt_path.empty());

  stop_read_ahead();  // before the release: nothing of the cursor may follow it
  defer_release(invocation_path);
  forget_cursor();
  LOG("Released all invocation state");
  return SQL_SUCCESS;
}

void Statement::defer_release(const std::string &resource) {
  // The application does not wait for the DELETE: the connection's release sender sends it. Without
  // a connection the session, and with it the resource, is gone already.
  SPConnection connection = get_connection();
  if (connection) connection->defer_release(resource, prepared_generation);
}

uint64_t Statement::session_generation_now() const {
  SPConnection connection = get_connection();
  return connection ? connection->get_session_generation() : 0;
}

void Statement::forget_cursor() {
  stop_read_ahead();
  invocation_path.clear();
  result_set_schema = Json::Value();
  describe_result_into_ird();
  reset_rowset_state();
  implicitly_executed = false;
  state = SS_PREPARED;
}

}  // namespace zodbc
