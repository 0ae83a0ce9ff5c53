// ODBC's scalar functions ({fn NAME(args)}) and CONVERT's type names, as SQLite
// expressions. The SQL front end finds the escape braces and rewrites the arguments;
// this table only says what each function becomes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kyvo {

// The SQLite text for ODBC function `name` (any case) applied to `args` (already in
// SQLite's SQL). Every argument appears exactly once in the result, so parameter
// markers inside arguments keep their number and order. A name ODBC does not define
// is passed through as a call of that name; nullopt with `error` when the function
// is known but takes another number of arguments, or CONVERT names no SQL type.
std::optional<std::string> odbc_function_sql(const std::string &name,
                                             const std::vector<std::string> &args,
                                             std::string &error);

}  // namespace kyvo
