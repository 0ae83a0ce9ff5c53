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

  SQLRETURN result = SQL_SUCCESS;
  if (state == SS_EXECUTED) {
    SQLRETURN rc = close_cursor();
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      // The service keeps or has lost the cursor; either way this statement is done with it.
      add_error(ERR_GENERAL_WARNING, "Couldn't release invocation state");
      forget_cursor();
      result = SQL_SUCCESS_WITH_INFO;
    }
  }

  if (new_state == SS_PREPARED) {
    if (state != SS_PREPARED) {
      LOG_ERROR("Can't transition from state %d to new state %d", static_cast<int>(state),
                static_cast<int>(new_state));
      return SQL_ERROR;
    }
  } else {  // SS_ALLOCATED
    if (state == SS_PREPARED) {
      SQLRETURN rc = release_prepared_sql();
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        add_error(ERR_GENERAL_WARNING, "Couldn't release prepared SQL state");
        return rc;
      }
    } else {
      LOG_ERROR("Can't transition from state %d to new state %d", static_cast<int>(state),
                static_cast<int>(new_state));
      return SQL_ERROR;
    }
  }
  ZASSERT(state == new_state);
  return result;
}

SQLRETURN Statement::release_prepared_sql() {
  if (state != SS_PREPARED) {
    LOG_WARN("Releasing prepared SQL but we aren't in SS_PREPARED state.  State is %d.",
             static_cast<int>(state));
  }
  ZASSERT(!prepared_stmt_path.empty() && invocation_path.empty());
  LOG("Releasing prepared SQL.  Prepared stmt path is:\n\t%s", prepared_stmt_path.c_str());

  HTTPRequestResponse exchange;
  init_exchange(exchange);
  SQLRETURN rc = invoke(prepared_stmt_path, HTTP_DELETE, exchange, 1);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;

  prepared_stmt_path.clear();
  result_set_schema = Json::Value();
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

  HTTPRequestResponse exchange;
  init_exchange(exchange);
  SQLRETURN rc = invoke(invocation_path, HTTP_DELETE, exchange, 1);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // 404: the service has no such cursor; 401: it no longer knows the session, and with it
    // the cursor (a restarted service). Either way there is nothing left to release, and
    // keeping the cursor would make every later close fail the same way.
    if (exchange.status_code != 404 && exchange.status_code != 401) return rc;
    LOG_WARN("Cursor is already gone on the service (HTTP status %ld); forgetting it",
             static_cast<long>(exchange.status_code));
    forget_cursor();
    return SQL_SUCCESS_WITH_INFO;
  }

  forget_cursor();
  LOG("Successfully released all invocation state");
  return SQL_SUCCESS;
}

void Statement::forget_cursor() {
  invocation_path.clear();
  result_set_schema = Json::Value();
  reset_rowset_state();
  implicitly_executed = false;
  state = SS_PREPARED;
}

}  // namespace zodbc
