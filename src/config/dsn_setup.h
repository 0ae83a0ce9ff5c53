#pragma once
// Adding, reconfiguring and removing DSNs of this driver for the installer library
// (ConfigDSNW), with errors reported the installer's way (SQLPostInstallerError).

#include <odbcinst.h>
#include <sql.h>

#include <string>

#include "config/config_map.h"
#include "util/utf_strings.h"

namespace zodbc {

// Reads "key=value" entries, each ended by a zero, up to the empty entry that closes the list
// (list holds the zero separators). Names are trimmed and upper-cased; a value may hold ";",
// and is read as in a connection string (trimmed, or unquoted when braced). An entry without
// "=" is skipped. Returns the number of entries stored.
int parse_attributes(const std::string &list, ConfigMap &config);

// Creates or replaces the DSN entry and writes its profile; posts an installer error and
// returns false on failure.
bool save_dsn_config(const utf16string &driver, const std::string &dsn, const ConfigMap &config);
bool remove_dsn(const std::string &dsn);

// There is no configuration dialog on this platform: always SQL_ERROR. Callers treat
// SQL_NO_DATA as cancelled by the user, SQL_SUCCESS(_WITH_INFO) as a completed edit.
SQLRETURN show_config_dialog(ConfigMap &config, SQLHWND window, bool is_connect_dialog,
                             bool prompt_for_missing);

// The whole of ConfigDSNW. A null driver or attribute list is taken as empty. Never throws.
BOOL config_dsn(SQLHWND window, WORD request, const SQLWCHAR *driver,
                const SQLWCHAR *attributes) noexcept;

// A DSN name the installer can hold as a section: 1 to 32 bytes, no control character and
// none of []{}(),;?*=!@\ .
bool is_valid_dsn_name(const std::string &dsn);

}  // namespace zodbc
