// SQLBulkOperations.

#include <sql.h>
#include <sqlext.h>

#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "statement/bulk_insert.h"
#include "statement/statement.h"

using namespace zodbc;

// Hands the call to bulk_operations once handle_entry has turned the handle into a Statement; the
// arguments after the lambda fill the format string, in its order.
extern "C" SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLBulkOperations", "%lx, %s (%d)"},
      [&](Statement &s) { return bulk_operations(s, Operation); },
      reinterpret_cast<unsigned long>(StatementHandle), bulkop_to_str(Operation),
      static_cast<int>(Operation));
}
