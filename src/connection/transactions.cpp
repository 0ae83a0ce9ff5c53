// Commit and rollback: the driver keeps no transaction state; it sends "commit" or "rollback"
// to the service as an ordinary statement on a temporary statement object.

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
    return SQL_ERROR;
  }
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
