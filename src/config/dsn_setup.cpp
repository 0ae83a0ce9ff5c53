/*
 * Carries out the installer's requests to add, change or remove a DSN in odbc.ini. config_dsn
 * converts the UTF-16 arguments to UTF-8, parses the attribute list into a ConfigMap and hands
 * both to the handler of the request. Adding and changing both end in save_dsn_config, which
 * checks everything before it writes the section and then its values. The map is passed by
 * reference through these steps, so a merge or an edit is seen by the later ones. Failures travel
 * up as false, and the log shows attribute names but not their values.
 */
#include "config/dsn_setup.h"

#include <odbcinst.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "config/connect_string.h"
#include "config/dsn_profile.h"
#include "connection/log_config.h"
#include "driver/const_names.h"
#include "driver/log.h"

namespace zodbc {

namespace {

// Compared with the size of the UTF-8 text, so the limit counts bytes: a character of two bytes
// uses up two of it.
constexpr std::size_t kMaxDsnLength = SQL_MAX_DSN_LENGTH;
// A DSN names its section in the ini file and is also a value in connection strings, where
// brackets, ";" and "=" have a meaning of their own.
const char *const kDsnForbiddenChars = "[]{}(),;?*=!@\\";

struct AttributeEntry {
  std::string text;    // as given, for the log
  std::size_t equals;  // position of "=", or npos
};

// The entries of a zero-separated list, up to the empty entry that closes it.
std::vector<AttributeEntry> split_entries(const std::string &list) {
  std::vector<AttributeEntry> entries;
  std::size_t pos = 0;
  while (pos < list.size() && list[pos] != '\0') {
    std::size_t end = list.find('\0', pos);
    if (end == std::string::npos) end = list.size();
    std::string text = list.substr(pos, end - pos);
    // Searched before the text is moved into the entry. Only the first "=" counts, so a value may
    // hold more of them.
    const std::size_t equals = text.find('=');
    entries.push_back(AttributeEntry{std::move(text), equals});
    pos = end + 1;
  }
  return entries;
}

// Gives the spelling that ConfigMap keys have, so the result can index the map directly. Callers
// first check that the entry has an "="; with npos the whole text would be returned as the name.
std::string entry_name(const AttributeEntry &entry) {
  std::string name = entry.text.substr(0, entry.equals);
  trim(name);
  to_upper(name);
  return name;
}

// The list's names as one line ("?" for an entry without "="): any value may be a secret (a
// password under a mistyped key).
std::string list_for_log(const std::string &list) {
  std::string out;
  for (const AttributeEntry &entry : split_entries(list)) {
    if (!out.empty()) out += ", ";
    out += entry.equals != std::string::npos ? entry_name(entry) : std::string("?");
  }
  return out;
}

// Queues the error for SQLInstallerError, where the caller of ConfigDSNW can learn the reason
// behind a false result.
void post_error(DWORD code, const char *message) {
  SQLPostInstallerError(code, message);
}

// Keeps the low 32 bits of the handle to fit the "%x" of the log lines. The step through uintptr_t
// is needed because a 64-bit pointer cannot be cast straight to unsigned.
unsigned window_bits(SQLHWND window) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window));
}

// Converts a zero-terminated (driver) or double-zero-terminated (attribute list) UTF-16 text;
// a null pointer is empty. False for text that is not valid UTF-16.
bool driver_to_utf8(const SQLWCHAR *driver, utf16string &driver_w, std::string &out) {
  // Both outputs stay as they were, so the caller must pass them in empty.
  if (driver == nullptr) return true;
  driver_w.assign(driver, basic_strlen(driver));
  return try_utf16_to_utf8(driver_w.data(), static_cast<std::uint32_t>(driver_w.size()), out);
}

bool attributes_to_utf8(const SQLWCHAR *attributes, std::size_t &length, std::string &out) {
  static const SQLWCHAR kEmptyList[2] = {0, 0};
  if (attributes == nullptr) attributes = kEmptyList;
  // The length is passed on explicitly because the zeros between entries belong to the text; a
  // conversion that stopped at the first zero would lose all entries but the first.
  length = basic_szzlen(attributes);
  return try_utf16_to_utf8(attributes, static_cast<std::uint32_t>(length), out);
}

// Posts the error and returns false when the dialog did not complete an edit.
bool dialog_completed(SQLRETURN rc) {
  if (rc == SQL_NO_DATA) {
    post_error(ODBC_ERROR_REQUEST_FAILED, "User canceled DSN configuration.");
    return false;
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    post_error(ODBC_ERROR_REQUEST_FAILED, "Could not show DSN dialog for some reason.");
    return false;
  }
  return true;
}

// Changes an existing DSN: the stored profile fills the gaps of the request, so a caller needs to
// pass only what changes. With UID=amy stored and UID=bob passed in, bob wins and the stored
// server name is kept. An empty value passed in counts as missing and does not clear the stored
// one.
bool configure_dsn(SQLHWND window, const utf16string &driver_w, ConfigMap &config) {
  // Taken before the dialog, which may edit the name in the map; the comparison below depends on
  // it.
  const std::string old_dsn = get_config_attr_value(config, config_key(CK_DSN).name);
  TRACE("Loading DSN config from system, and updating with incoming values");
  ConfigMap profile = get_dsn_profile_config(old_dsn);
  TRACE("Profile config:  %s", config_key_names(profile).c_str());
  combine_configs(std::move(profile), config);
  TRACE("Parsed attributes, after combining:  %s", config_key_names(config).c_str());
  // Runs after the merge so that log settings stored in the profile count too.
  configure_logging(config);
  if (window != nullptr) {
    TRACE("Showing DSN Config Dialog");
    if (!dialog_completed(show_config_dialog(config, window, false, false))) return false;
    TRACE("Parsed attributes after user edits:  %s", config_key_names(config).c_str());
  }
  const std::string new_dsn = get_config_attr_value(config, config_key(CK_DSN).name);
  // The profile read leaves out the DSN key, so the merge cannot change the name; only an edit in
  // the dialog can. A rename is a removal followed by a save, and a failed removal ends the
  // request before anything is saved.
  if (new_dsn != old_dsn) {
    LOG("DSN name \"%s\" changed to:  \"%s\"", old_dsn.c_str(), new_dsn.c_str());
    LOG("Removing old DSN \"%s\"", old_dsn.c_str());
    if (!remove_dsn(old_dsn)) {
      LOG_WARN("Couldn't remove old DSN \"%s\"!", old_dsn.c_str());
      return false;
    }
  }
  TRACE("Saving updated DSN configuration to system");
  return save_dsn_config(driver_w, new_dsn, config);
}

bool add_dsn(SQLHWND window, const utf16string &driver_w, ConfigMap &config) {
  configure_logging(config);
  if (window != nullptr && !dialog_completed(show_config_dialog(config, window, false, false))) {
    return false;
  }
  const std::string dsn = get_config_attr_value(config, config_key(CK_DSN).name);
  return save_dsn_config(driver_w, dsn, config);
}

// The driver description matters only to the two requests that save; a removal needs just the DSN
// name.
bool dispatch_request(SQLHWND window, WORD request, const utf16string &driver_w,
                      ConfigMap &config) {
  switch (request) {
    case ODBC_CONFIG_DSN:
      return configure_dsn(window, driver_w, config);
    case ODBC_REMOVE_DSN:
      configure_logging(config);
      return remove_dsn(get_config_attr_value(config, config_key(CK_DSN).name));
    case ODBC_ADD_DSN:
      return add_dsn(window, driver_w, config);
    default:
      post_error(ODBC_ERROR_INVALID_REQUEST_TYPE, "Unsupported request type");
      return false;
  }
}

}  // namespace

// Used as a gate before any write. The size is tested in bytes, and control characters are refused
// along with the forbidden ones.
bool is_valid_dsn_name(const std::string &dsn) {
  if (dsn.empty() || dsn.size() > kMaxDsnLength || !is_single_line_value(dsn)) return false;
  return dsn.find_first_of(kDsnForbiddenChars) == std::string::npos;
}

// Adds to the map without clearing it and returns the number of pairs read, not of distinct names:
// "UID=a" and "UID=b" give 2 but leave one entry, "b". The legacy TLS key is not migrated here;
// store_dsn_profile_config does that when saving.
int parse_attributes(const std::string &list, ConfigMap &config) {
  int count = 0;
  for (const AttributeEntry &entry : split_entries(list)) {
    if (entry.equals == std::string::npos) {
      // Not a pair; its text may be a mistyped secret, so only its size is logged.
      LOG_WARN("Skipping an attribute entry of %u characters without \"=\".",
               static_cast<unsigned>(entry.text.size()));
      continue;
    }
    const std::string name = entry_name(entry);
    // The value syntax of connection strings: "PWD={a;b}" holds "a;b".
    const std::string value = read_attribute_value(entry.text, entry.equals + 1, entry.text.size());
    // The value is not logged: an unknown key may be a mistyped password key.
    LOG(" * Attribute %s", name.c_str());
    if (config.count(name) != 0) {
      LOG_WARN(
          "Attribute %s appears multiple times in DSN attributes!  The last value will overwrite "
          "all previous values.",
          name.c_str());
    }
    config[name] = value;
    ++count;
  }
  return count;
}

// The checks come first, so a request refused by them leaves the file untouched.
bool save_dsn_config(const utf16string &driver, const std::string &dsn, const ConfigMap &config) {
  if (!has_config_attr_value(config, config_key(CK_SERVER_NAME).name)) {
    LOG_WARN("Missing \"ServerName\" attribute");
    post_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, "Missing \"ServerName\" attribute");
    return false;
  }
  if (driver.empty()) {
    LOG_WARN("Missing driver description");
    post_error(ODBC_ERROR_INVALID_NAME, "Missing driver description");
    return false;
  }
  if (!is_valid_dsn_name(dsn)) {
    LOG_WARN("Invalid DSN name \"%s\"", is_single_line_value(dsn) ? dsn.c_str() : "(unprintable)");
    post_error(ODBC_ERROR_INVALID_DSN, "Invalid DSN name");
    return false;
  }
  // Every value goes on one line of odbc.ini; a line break would add entries of its own (even
  // a Driver= line), so such a value is refused before anything is written.
  std::size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (std::size_t i = 0; i < count; ++i) {
    // An absent key reads as empty text, which passes.
    if (!is_single_line_value(get_config_attr_value(config, keys[i].name))) {
      const std::string message =
          std::string("Attribute \"") + keys[i].name + "\" holds a line break or control character";
      LOG_WARN("%s", message.c_str());
      post_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, message.c_str());
      return false;
    }
  }
  utf16string dsn_w;
  // This call starts the section afresh with its driver entry, so it must come before the
  // attributes are stored; values written earlier would be lost.
  if (!try_utf8_to_utf16(dsn, dsn_w) || SQLWriteDSNToIniW(dsn_w.c_str(), driver.c_str()) == 0) {
    LOG_WARN("Couldn't create new DSN entry.");
    post_error(ODBC_ERROR_REQUEST_FAILED, "Couldn't create new DSN entry.");
    return false;
  }
  bool password_left_out = false;
  if (!store_dsn_profile_config(dsn, config, &password_left_out)) {
    LOG_WARN("Couldn't write DSN attributes.");
    post_error(ODBC_ERROR_REQUEST_FAILED, "Couldn't write DSN attributes.");
    return false;
  }
  LOG("Saved DSN configuration!");
  if (password_left_out) {
    // The DSN is saved all the same; SQLInstallerError tells why its password is not in it.
    LOG_WARN("PWD is not written to odbc.ini: others may read the file.");
    post_error(ODBC_ERROR_INVALID_KEYWORD_VALUE,
               "The DSN was saved without its password: odbc.ini is readable by other users, so "
               "PWD is never written there; give the password in the connection string or to "
               "SQLConnect");
  }
  return true;
}

bool remove_dsn(const std::string &dsn) {
  utf16string dsn_w;
  if (!try_utf8_to_utf16(dsn, dsn_w) || SQLRemoveDSNFromIniW(dsn_w.c_str()) == 0) {
    LOG_ERROR("Couldn't remove DSN %s from system info", dsn.c_str());
    return false;
  }
  return true;
}

// Returns an error without touching the map. dialog_completed turns that into a posted installer
// error, so an add or change request with a window handle ends before the DSN is saved.
SQLRETURN show_config_dialog(ConfigMap &config, SQLHWND window, bool is_connect_dialog,
                             bool prompt_for_missing) {
  LOG_ERROR("Config dialog is not supported on this platform.");
  return SQL_ERROR;
}

// Entry point for a C caller, which no exception may cross: both handlers turn one into a posted
// error and a false result.
BOOL config_dsn(SQLHWND window, WORD request, const SQLWCHAR *driver,
                const SQLWCHAR *attributes) noexcept {
  try {
    utf16string driver_w;
    std::string driver_u8, list;
    std::size_t list_length = 0;
    if (!driver_to_utf8(driver, driver_w, driver_u8)) {
      LOG_ERROR("ConfigDSNW: the driver description is not valid UTF-16");
      post_error(ODBC_ERROR_INVALID_NAME, "Driver description is not valid UTF-16");
      return false;
    }
    if (!attributes_to_utf8(attributes, list_length, list)) {
      LOG_ERROR("ConfigDSNW: the attribute list is not valid UTF-16");
      post_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, "Attribute list is not valid UTF-16");
      return false;
    }
    // Built once from the list as received and used in both the entering and leaving lines, so
    // they match even if the request changes the map.
    const std::string logged_list = list_for_log(list);
    const char *request_name = request_to_str(request);
    TRACE("szzlen(lpszAttributes) = %u", static_cast<unsigned>(list_length));
    LOG("Entering ConfigDSNW(%x, %s, %s, %s)", window_bits(window), request_name, driver_u8.c_str(),
        logged_list.c_str());

    ConfigMap config;
    const int parsed = parse_attributes(list, config);
    TRACE("Parsed %d attributes from lpszAttributes.", parsed);
    TRACE("Parsed attributes:  %s", config_key_names(config).c_str());

    const bool done = dispatch_request(window, request, driver_w, config);
    LOG("Leaving ConfigDSNW(%x, %s, %s, %s)", window_bits(window), request_name, driver_u8.c_str(),
        logged_list.c_str());
    return done ? 1 : 0;
  } catch (const std::exception &e) {
    post_error(ODBC_ERROR_GENERAL_ERR, e.what());
  } catch (...) {
    post_error(ODBC_ERROR_GENERAL_ERR, "Unexpected failure in ConfigDSNW");
  }
  return false;
}

}  // namespace zodbc
