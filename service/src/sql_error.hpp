// An SQL error as the service answers it (207): the text and the SQLSTATE an ODBC
// application acts on. SQLite's errors get their SQLSTATE from the connection's extended
// result code, and from the message where one code covers several causes.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace kyvo {

struct SqlError {
  std::string message;
  std::string sql_state;  // five characters; empty reads as HY000

  SqlError() = default;
  // The service's own texts: a general error unless a state is given.
  SqlError(std::string text, std::string state = {})
      : message(std::move(text)), sql_state(std::move(state)) {}
  SqlError(const char *text) : message(text) {}

  bool empty() const { return message.empty(); }
  void clear() {
    message.clear();
    sql_state.clear();
  }
  const std::string &state() const;
};

// The last error of `db`: its message and the SQLSTATE of its extended result code. Call
// it before anything else runs on the connection.
SqlError sqlite_error(sqlite3 *db);
// An error code without a connection (sqlite3_errstr), with a text before it.
SqlError sqlite_error(int code, const std::string &prefix);

// The SQLSTATE for an extended result code and its message.
const char *sqlstate_for(int extended_code, std::string_view message);

// SQLite calls the default schema "main"; the application knows it by its own name.
std::string with_user_schema(std::string message, const std::string &default_schema);

}  // namespace kyvo
