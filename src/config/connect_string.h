#pragma once
// Connection-string syntax: "name=value" pairs separated by ";", without quoting.

#include <string>

#include "config/config_map.h"

namespace zodbc {

// Parses a connection string (UTF-8) into a map and applies migrate_config. Names are trimmed
// and upper-cased, values trimmed; a value runs to the next ";" and may hold "="; the last
// occurrence of a name wins. Text after the last ";" without a following "=" is ignored.
ConfigMap parse_connect_string(const std::string &text);

// The connection string as given, for the log: every pair is kept verbatim except the values of
// secret keys (PWD), which become the mask. Trailing text without a "=" is masked as well, since
// it may be a mistyped secret. Nothing is parsed into a map and nothing is logged.
std::string mask_connect_string(const std::string &text);

}  // namespace zodbc
