// Commit and rollback, and the transaction that autocommit off keeps open: the driver sends
// "commit", "rollback" or "begin" to the service as an ordinary statement on a temporary
// statement object.

#include <memory>
#include <new>

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "driver/locks.h"
#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

namespace {

bool is_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN Connection::end_transaction(SQLSMALLINT completion_type) {
  const char *sql = nullptr;
  if (completion_type == SQL_COMMIT) {
    sql = "commit";
  } else if (completion_type == SQL_ROLLBACK) {
    sql = "rollback";
  } else {
    LOG_ERROR("Unrecognized transaction completion-type %d", completion_type);
    add_error(ERR_S1_INVALID_TXN_CODE,
              "Invalid transaction operation code %d: use SQL_COMMIT or SQL_ROLLBACK",
              completion_type);
    return SQL_ERROR;
  }
  // Commit and rollback close the connection's cursors (SQL_CB_CLOSE, as SQLGetInfo says). Their
  // releases go first, beside the commit: a cursor the service still steps through (its fetch
  // cancelled) would otherwise hold the transaction up.
  {
    ReadLockGuard lock(statements_lock);
    for (const auto &stmt : statements) {
      if (stmt->has_open_cursor()) stmt->close_cursor();
    }
  }
  SQLRETURN rc = run_control_sql(sql);
  if (!is_ok(rc)) return rc;
  manual_transaction_open = false;
  // With autocommit off the next piece of work is a transaction of its own again.
  if (autocommit == SQL_AUTOCOMMIT_OFF) {
    SQLRETURN brc = begin_manual_transaction();
    if (!is_ok(brc)) return brc;
  }
  return rc;
}

SQLRETURN Connection::begin_manual_transaction() {
  if (manual_transaction_open) return SQL_SUCCESS;
  SQLRETURN rc = run_control_sql("begin");
  if (is_ok(rc)) {
    manual_transaction_open = true;
    manual_transaction_used = false;
  }
  return rc;
}

SQLRETURN Connection::change_autocommit(SQLUINTEGER value) {
  const bool was_on = autocommit != SQL_AUTOCOMMIT_OFF;
  autocommit = value;
  if (!is_connected()) return SQL_SUCCESS;  // applied when the session opens
  if (was_on && value == SQL_AUTOCOMMIT_OFF) return begin_manual_transaction();
  if (!was_on && value != SQL_AUTOCOMMIT_OFF && manual_transaction_open) {
    // Switching autocommit on commits the open transaction, as ODBC defines.
    SQLRETURN rc = run_control_sql("commit");
    if (is_ok(rc)) manual_transaction_open = false;
    return rc;
  }
  return SQL_SUCCESS;
}

SQLRETURN Connection::rollback_manual_transaction() {
  if (!manual_transaction_open) return SQL_SUCCESS;
  manual_transaction_open = false;
  return run_control_sql("rollback");
}

SQLRETURN Connection::run_control_sql(const char *sql) {
  // The temporary statement is neither registered nor in this connection's statement set; it
  // reaches the connection through a pointer that does not own it. `self` outlives `stmt`.
  SPConnection self(this, null_deleter());
  std::unique_ptr<Statement> stmt;
  try {
    stmt = std::make_unique<Statement>(self, std::make_shared<Descriptor>(self, DT_APPLICATION),
                                       std::make_shared<Descriptor>(self, DT_APPLICATION),
                                       std::make_shared<Descriptor>(self, DT_APPLICATION),
                                       std::make_shared<Descriptor>(self, DT_APPLICATION));
  } catch (const std::bad_alloc &) {
    add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  // Ending a transaction is no query of the application's: the connection time-out bounds it.
  stmt->set_query_timeout(connect_timeout);
  LOG("Issuing transaction SQL:  %s", sql);
  SQLRETURN rc = stmt->prepare(sql);
  if (!is_ok(rc)) {
    LOG_ERROR("Couldn't prepare command:  %s", sql);
  } else {
    rc = stmt->execute_sql();
    if (!is_ok(rc)) LOG_ERROR("Couldn't execute command:  %s", sql);
  }
  // The records would die with the temporary statement; the application needs them to see why
  // its commit or rollback failed.
  if (!is_ok(rc)) append_errors(*stmt);
  stmt.reset();  // releases the prepared statement and cursor on the service
  return rc;
}

}  // namespace zodbc
