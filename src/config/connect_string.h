#pragma once
// Connection-string syntax: "name=value" pairs separated by ";". A value may be enclosed in
// braces to hold ";", "=" or blanks at its ends; inside braces "}}" stands for one "}". The
// same value syntax holds for the entries of an installer attribute list.

#include <cstddef>
#include <string>

#include "config/config_map.h"

namespace zodbc {

// Parses a connection string (UTF-8) into a map and applies migrate_config. Names are trimmed
// and upper-cased. A plain value runs to the next ";" and is trimmed; a braced value is taken
// as written between its braces, and text between its closing brace and the next ";" is
// ignored. An unterminated brace takes the rest of the string. Empty segments (";;") and
// segments without "=" are skipped; the last occurrence of a name wins.
ConfigMap parse_connect_string(const std::string &text);

// The value of one attribute whose text (after "=") is text[begin, end): a braced value is
// unquoted, a plain one trimmed. *consumed (when given) receives the end of the value's own
// text: after the closing brace, or end for plain and unterminated values.
std::string read_attribute_value(const std::string &text, std::size_t begin, std::size_t end,
                                 std::size_t *consumed = nullptr);

// A value as it must be written into a connection string to be read back unchanged: braced
// (with "}" doubled) when it holds ";", starts with "{" or has blanks at its ends.
std::string quote_attribute_value(const std::string &value);

// The names of the connection string's pairs, upper-cased, in their order ("DSN, UID, PWD"),
// "?" for a segment without "=": what the log shows of a connection string, since any value
// may be a secret (a password under a mistyped key). Nothing is parsed into a map and nothing
// is logged.
std::string connect_string_keys(const std::string &text);

// The output connection string: DRIVER when the map has no DSN, then the known keys with
// values in table order, password included, each value quoted where the syntax needs it.
std::string generate_connect_string(const ConfigMap &config);

}  // namespace zodbc
