#pragma once
// SQLBulkOperations: SQL_ADD inserts the rows in the buffers bound to a query's result columns
// into the table the query reads, through a temporary statement whose parameters are those
// bindings.

#include <json/json.h>
#include <sql.h>

#include <string>

namespace zodbc {

class Statement;

// The table a query reads: the word after its first FROM keyword (matched as a whole word, in
// any case), exactly as the query wrote it. Empty when there is no FROM.
std::string bulk_insert_table(const std::string &sql);

// "INSERT INTO table ("c1", "c2") VALUES (?, ?);" for the columns of a result schema. Each
// column name is a quoted identifier with its double quotes doubled, so a name from the service
// cannot change the statement.
std::string bulk_insert_sql(const std::string &table, const Json::Value &columns);

// SQLBulkOperations on stmt. Only SQL_ADD is supported (HYC00 otherwise). Without a result
// schema: 24000 and nothing sent.
SQLRETURN bulk_operations(Statement &stmt, SQLSMALLINT operation);

}  // namespace zodbc
