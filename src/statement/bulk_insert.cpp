/*
 * Carries out SQL_ADD by turning the rows bound on a query's result into an INSERT.
 * bulk_operations takes the table from the query's own text and the column names from its schema,
 * builds the command with one marker per column, and runs it on a temporary second statement. That
 * statement works on copies of the row descriptors, and its error records are handed to the
 * application's statement before it goes away.
 */
#include "statement/bulk_insert.h"

#include <cctype>
#include <memory>
#include <new>

#include "connection/connection.h"
#include "descriptor/descriptor.h"
#include "driver/const_names.h"
#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

namespace {

bool is_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Bytes from 0x80 up count as part of a word, so a UTF-8 letter touching FROM makes it a name.
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Doubles each quote inside the name, so a"b becomes "a""b" and cannot end the identifier early.
std::string quoted_identifier(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

// The search runs on an uppercased copy of the same length, so its positions also fit sql, from
// which the name is cut in its original case.
std::string bulk_insert_table(const std::string &sql) {
  std::string upper = sql;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A whole word only: "from_date" or "fromage" is a name, not the keyword.
  size_t pos = upper.find("FROM");
  // In "SELECT from_date FROM t" the match at 7 is followed by an underscore and skipped; the one
  // at 17 stands alone.
  while (pos != std::string::npos && ((pos > 0 && is_word_char(upper[pos - 1])) ||
                                      (pos + 4 < upper.size() && is_word_char(upper[pos + 4])))) {
    pos = upper.find("FROM", pos + 1);
  }
  if (pos == std::string::npos) return "";
  const std::string rest = sql.substr(pos + 4);
  const char *blanks = " \t\r\n";
  const size_t start = rest.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  const size_t end = rest.find_first_of(" \t\r\n;", start);
  return rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Columns id and name of table t give INSERT INTO t ("id", "name") VALUES (?, ?); the table is
// used as the query spelled it, without further quoting.
std::string bulk_insert_sql(const std::string &table, const Json::Value &columns) {
  std::string names, marks;
  for (Json::ArrayIndex i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      names.append(", ");
      marks.append(", ");
    }
    const Json::Value &name = columns[i]["name"];
    names.append(quoted_identifier(name.isString() ? name.asString() : std::string()));
    marks.append("?");
  }
  return "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ");";
}

SQLRETURN bulk_operations(Statement &stmt, SQLSMALLINT operation) {
  if (operation != SQL_ADD) {
    stmt.add_error(ERR_NOT_IMPLEMENTED, "Unsupported operation %s (%d)", bulkop_to_str(operation),
                   operation);
    return SQL_ERROR;
  }
  // has_schema comes first, so the schema is read only when there is one.
  if (!stmt.has_schema() || !stmt.get_schema()["columns"].isArray() ||
      stmt.get_schema()["columns"].empty()) {
    stmt.add_error(ERR_INVALID_CURSOR_STATE,
                   "SQLBulkOperations(SQL_ADD) needs the result of a query on the statement");
    return SQL_ERROR;
  }
  const Json::Value columns = stmt.get_schema()["columns"];
  const std::string table = bulk_insert_table(stmt.get_sql_text());
  if (table.empty()) {
    LOG_ERROR("No table found in the statement's SQL for the bulk insert");
    stmt.add_error(ERR_GENERAL_ERROR, "Cannot tell the table of the query to insert into");
    return SQL_ERROR;
  }
  SPConnection conn = stmt.get_connection();
  if (!conn) {
    stmt.add_error(ERR_CONNECTION_NOT_OPEN);
    return SQL_ERROR;
  }
  const std::string sql = bulk_insert_sql(table, columns);

  // The bound rows become the parameter sets: the ARD (shared records, array size and bind
  // type included) serves as parameter descriptor, the IRD as implementation one.
  std::unique_ptr<Statement> insert;
  // insert is declared outside the block because it is used after it; the catch turns only a
  // failed allocation into an error record.
  try {
    auto row_desc = std::make_shared<Descriptor>(conn, DT_APPLICATION);
    auto impl_row_desc = std::make_shared<Descriptor>(conn, DT_APPLICATION);
    auto param_desc = std::make_shared<Descriptor>(*stmt.get_app_row_desc());
    auto impl_param_desc = std::make_shared<Descriptor>(*stmt.get_impl_row_desc());
    insert =
        std::make_unique<Statement>(conn, row_desc, param_desc, impl_row_desc, impl_param_desc);
  } catch (const std::bad_alloc &) {
    stmt.add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }

  // Preparing must succeed before execution; a success with information also goes on.
  SQLRETURN rc = insert->prepare(sql);
  if (!is_ok(rc)) {
    LOG_ERROR("Couldn't prepare bulk-insert command.");
  } else {
    rc = insert->execute_sql();
    if (rc == SQL_NEED_DATA) {
      // Fewer columns bound than the result has: nothing was sent, and the application could
      // not supply the rest on this statement anyway.
      insert->add_error(ERR_COUNT_FIELD_INCORRECT,
                        "Every result column must be bound for SQLBulkOperations(SQL_ADD)");
      rc = SQL_ERROR;
    }
    if (!is_ok(rc)) LOG_ERROR("Couldn't execute bulk-insert command.");
  }
  // The insert's records would die with it; the application needs them to see what failed.
  if (rc != SQL_SUCCESS) stmt.append_errors(*insert);
  return rc;
}

}  // namespace zodbc
