#pragma once
// The connection-level ODBC operations behind the thin exported functions.

#include <sql.h>

#include <string>

#include "connection/connection.h"

namespace zodbc {

// Arguments are UTF-8; a null pointer stands for an argument the application left out.
SQLRETURN connect_dsn(Connection &conn, const std::string *dsn, const std::string *user,
                      const std::string *password);
SQLRETURN driver_connect(Connection &conn, const std::string &in_connection_string, SQLHWND window,
                         SQLWCHAR *out, SQLSMALLINT out_length, SQLSMALLINT *out_length_ptr,
                         SQLUSMALLINT completion);
SQLRETURN disconnect(Connection &conn);

SQLRETURN set_connect_attr(Connection &conn, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER string_length);
SQLRETURN get_connect_attr(Connection &conn, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER buffer_length, SQLINTEGER *string_length);

// A UTF-16 argument as UTF-8 for the log and the work; "NULL" in the log when absent.
struct WideArg {
  WideArg(const SQLWCHAR *text, SQLINTEGER length);
  ~WideArg();
  WideArg(const WideArg &) = delete;
  WideArg &operator=(const WideArg &) = delete;
  bool present = false;
  bool valid = true;  // false when the text was not valid UTF-16 or its length was bad
  std::string value;
  const std::string *ptr() const { return present ? &value : nullptr; }
  const char *log_text() const { return present ? value.c_str() : "NULL"; }
};

}  // namespace zodbc
