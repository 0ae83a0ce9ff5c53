#include "catalog/catalog_exec.h"

#include <sql.h>
#include <sqlext.h>

#include "connection/connection.h"
#include "driver/env.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/zassert.h"

namespace zodbc {

namespace {

bool is_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// prepare_failed: set when the prepare step failed (nothing was executed).
SQLRETURN run(Statement &stmt, const std::string &sql, const CatalogLayout &layout,
              bool *prepare_failed) {
  *prepare_failed = false;
  // Statement::prepare refuses (08003) a statement whose connection is not connected.
  const SQLRETURN prepared = stmt.prepare(sql);
  if (!is_ok(prepared)) {
    *prepare_failed = true;
    return prepared;
  }
  SQLRETURN executed = stmt.execute_sql();
  // The first page brings the result schema, which the describe functions read.
  if (is_ok(executed) && !stmt.has_schema()) {
    const SQLRETURN fetched = stmt.fetch_rowset(0, -1);
    if (!is_ok(fetched)) {
      executed = fetched;
    } else if (fetched == SQL_SUCCESS_WITH_INFO) {
      executed = SQL_SUCCESS_WITH_INFO;
    }
  }
  if (is_ok(executed) && stmt.has_schema()) {
    stmt.redescribe_result(catalog_result_schema(stmt.get_schema(), layout));
  }
  // SQL_ERROR (-1) has every bit set, so the OR keeps it; SUCCESS_WITH_INFO (1) survives too.
  // SQL_NEED_DATA cannot come back: the catalog texts have no parameters.
  if (!is_ok(executed)) return executed;
  return static_cast<SQLRETURN>(prepared | executed);
}

}  // namespace

void CatalogArgs::add(const SQLWCHAR *name, SQLSMALLINT length) {
  ZASSERT(count_ < 6);
  try {
    args_[count_] = catalog_arg(name, length);
  } catch (...) {
    if (!failure_) failure_ = std::current_exception();
    args_[count_] = std::nullopt;
  }
  ++count_;
}

void CatalogArgs::check() const {
  if (failure_) std::rethrow_exception(failure_);
}

bool catalog_metadata_id(const Statement &stmt, bool log_it) {
  SPConnection conn = stmt.get_connection();
  const SQLUINTEGER id = conn ? conn->get_metadata_id() : 0;
  if (log_it) {
    LOG("SQL_ATTR_METADATA_ID = %u, compare is \"%s\"", static_cast<unsigned>(id),
        id != 0 ? " = " : " LIKE ");
  }
  return id != 0;
}

bool catalog_odbc2_application(const Statement &stmt) {
  SPConnection conn = stmt.get_connection();
  SPEnvironment env = conn ? conn->get_environment() : nullptr;
  return env && env->get_odbc_version() == SQL_OV_ODBC2;
}

SQLRETURN run_catalog_sql(Statement &stmt, const std::string &sql, const CatalogLayout &layout) {
  bool prepare_failed = false;
  return run(stmt, sql, layout, &prepare_failed);
}

SQLRETURN run_columns_sql(Statement &stmt, const std::string &sql) {
  bool prepare_failed = false;
  const SQLRETURN rc = run(stmt, sql, kColumnsLayout, &prepare_failed);
  if (prepare_failed) {
    stmt.clear_errors();
    stmt.add_error(ERR_GENERAL_ERROR, "%s", "Error");
  }
  return rc;
}

}  // namespace zodbc
