#pragma once
// Running a catalog function: its name arguments converted once for the log line and the SQL
// text, and the text run on the statement like an application's SQLExecDirectW.

#include <sqltypes.h>

#include <exception>
#include <initializer_list>
#include <string>

#include "catalog/catalog_args.h"
#include "catalog/catalog_layouts.h"

namespace zodbc {

class Statement;

// The name arguments of one call. A conversion failure (a negative length other than SQL_NTS,
// invalid UTF-16) is kept and rethrown by check() inside the entry-point frame, so that it
// becomes a record on the statement instead of escaping before the handle is known.
class CatalogArgs {
 public:
  struct Name {
    const SQLWCHAR *text;
    SQLSMALLINT length;
  };
  CatalogArgs() = default;
  CatalogArgs(std::initializer_list<Name> names) {
    for (const Name &n : names) add(n.text, n.length);
  }
  void add(const SQLWCHAR *name, SQLSMALLINT length);
  const CatalogArg &operator[](std::size_t i) const { return args_[i]; }
  const char *log(std::size_t i) const { return arg_for_log(args_[i]); }
  void check() const;

 private:
  CatalogArg args_[6];
  std::size_t count_ = 0;
  std::exception_ptr failure_;
};

// Whether the catalog texts compare names with " = " (SQL_ATTR_METADATA_ID of the statement's
// connection) and the log line of the functions that use it.
bool catalog_metadata_id(const Statement &stmt, bool log_it);

// True when the statement's environment declared ODBC 2 (SQL_ATTR_ODBC_VERSION SQL_OV_ODBC2).
bool catalog_odbc2_application(const Statement &stmt);

// Prepares sql on the statement; if that succeeds, executes it and reads the first page, as
// SQLExecDirectW does, and describes the result's columns as the layout says. The result is the
// prepare's failure, or the OR of both codes (an execution failure wins, a warning from either
// step stays).
SQLRETURN run_catalog_sql(Statement &stmt, const std::string &sql, const CatalogLayout &layout);

// As run_catalog_sql with SQLColumns' layout, but a failed prepare leaves only one HY000 record
// with the text "Error" (SQLColumnsW).
SQLRETURN run_columns_sql(Statement &stmt, const std::string &sql);

}  // namespace zodbc
