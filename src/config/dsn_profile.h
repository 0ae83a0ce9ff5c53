#pragma once
// DSN profiles: the section of odbc.ini named after a DSN, read and written through the ODBC
// installer library.

#include <string>
#include <vector>

#include "config/config_map.h"
#include "config/profile_cache.h"
#include "util/utf_strings.h"

namespace zodbc {

// The installer's buffer for one value, in UTF-16 units, terminator included.
constexpr int kProfileValueBufferUnits = 200;

// Reads one value (default when absent) into out; returns the installer's character count.
// out is empty unless the count is above 0.
int get_profile_config_attr(const utf16string &dsn, const std::string &key,
                            const std::string &default_value, std::string &out);
// Writes one value; false when the installer refuses it or the value cannot be held on one
// line of the file (a line break or another control character would start a new entry).
bool set_profile_config_attr(const std::string &dsn, const std::string &key,
                             const std::string &value);

// Every known key except "DSN"; empty and missing entries leave the key absent. Kept for the
// process while the installer's ini files are unchanged (see profile_cache.h). A profile with
// the legacy TLS key is migrated in the map only: the files stay as their owner wrote them
// (the installer's writer would drop their comments, and for a system DSN write a partial
// section into the user's file).
ConfigMap get_dsn_profile_config(const std::string &dsn);
// Writes the known keys that have values, after migration, except "DSN" and the password,
// which odbc.ini (readable by others, as the installer creates it) never holds: with
// *left_out (when given) set when the map had one. Stops at the first failed write.
bool store_dsn_profile_config(const std::string &dsn, ConfigMap config,
                              bool *password_left_out = nullptr);

// The names of every entry of the DSN's section, as written (known or not); empty for a DSN
// without a section. From the same read as get_dsn_profile_config.
std::vector<std::string> get_profile_key_names(const std::string &dsn);

// The section read through the installer now, from the files as they are, without the cache.
DsnProfile read_dsn_profile(const std::string &dsn);

// True when text can stand as a value on one line of an ini file.
bool is_single_line_value(const std::string &text);

}  // namespace zodbc
