#pragma once
// How application names enter the catalog SQL texts: as string literals in conditions, as names
// in the SHOW commands, and as the items of a table type list.

#include <string>

namespace zodbc {

// The value as an SQL string literal: enclosed in single quotes, each single quote inside
// doubled.
std::string sql_literal(const std::string &value);

// The inside of sql_literal(value), without the enclosing quotes.
std::string sql_literal_body(const std::string &value);

// A name for a SHOW command (schema or table). A plain identifier (letters, digits, '_', '$' and
// non-ASCII bytes, not starting with a digit or '$') and a name that is already one complete
// double-quoted identifier are written unchanged; anything else is written as a double-quoted
// identifier with each double quote inside doubled, so that no name can end the command or add
// SQL of its own. An empty name stays empty.
std::string show_name(const std::string &name);

// A search pattern taken as a plain name: each backslash escape is replaced by the character it
// escapes ("order\_lines" is "order_lines"); a final lone backslash is dropped.
std::string unescape_pattern(const std::string &pattern);

// The items of a table type list ("TABLE,VIEW" or "'TABLE','VIEW'") as SQL literals joined by
// ", ". The list is split at every comma. A piece with at least two single quotes holds a
// literal written by the application: the text between its first and last quote, in which two
// quotes in a row stand for one. Any other piece is the type itself, without the blanks around
// it; such a piece that is empty is ignored. Returns "" when no item remains.
std::string table_type_list(const std::string &types);

}  // namespace zodbc
