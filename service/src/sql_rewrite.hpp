// Front end for the service's SQL dialect: rewrites the parts that SQLite does not
// speak into SQLite SQL, token by token, leaving everything else byte for byte.
//
//   SHOW <command> [name]           -> SELECT * FROM kyvo_show_<command>(...)
//   table (NAME TYPE, ...) values (...), ...
//                                   -> SELECT column1 AS "NAME", ... FROM (VALUES ...)
//   com.zorvel.zsql.fn.NAME(        -> kyvo_fn_name(
//   <default schema>.table          -> main.table (not "name.column" where a table or
//                                      alias of that name is in the text)
//   string_agg(v, sep)              -> group_concat(v, sep)
//   string_agg(v, sep ORDER BY k [DESC] [NULLS FIRST|LAST], ...)
//                                   -> kyvo_string_agg(v, sep, k, flags, ...)
//   {d '...'} {fn NAME(...)} {oj ...} {escape '...'} {call ...}
//                                   -> the literal, the function (odbc_escapes.hpp),
//                                      the join, ESCAPE '...', SELECT NAME(...)
//
// SHOW commands are recognised where a statement starts and right after "(" (as a
// table source inside FROM (...)). String literals, quoted identifiers and comments
// are never looked into, so user data cannot trigger a rewrite.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kyvo {

struct RewriteResult {
  std::string sql;    // SQLite text, valid when error is empty
  std::string error;  // why the text was refused
};

// `default_schema` is the service name of the schema SQLite knows as "main".
RewriteResult rewrite_sql(std::string_view text, const std::string &default_schema);

// Splits a text into its statements (each with its ';' when it has one), the way
// SQLite's own completeness rules see them, so trigger bodies stay whole. Empty
// statements are dropped.
std::vector<std::string> split_statements(std::string_view text);

// The first keyword of a statement, upper-cased ("" when none).
std::string first_keyword(std::string_view statement);

// Number of positional parameters a statement takes (the highest ?NNN, or the count
// of bare ?; named parameters count once each).
int count_parameters(std::string_view statement);

// The name given to the primary key in a CREATE TABLE text ("CONSTRAINT name PRIMARY
// KEY ...", on the table or on a column), or "" when it has none.
std::string primary_key_constraint_name(std::string_view create_table);

// The names given to the foreign keys of a CREATE TABLE text, in the order they are
// declared (table constraints and column REFERENCES alike); "" for one without a name.
std::vector<std::string> foreign_key_constraint_names(std::string_view create_table);

// Writes `s` as an SQL string literal ('...' with quotes doubled).
std::string sql_quote(std::string_view s);

}  // namespace kyvo
