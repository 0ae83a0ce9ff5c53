#pragma once
// The attribute container of a connection: an ordered map from upper-cased attribute name to
// UTF-8 value, with the table of keys the driver knows, their types and defaults, and the typed
// readers. Attributes come from a connection string, the arguments of SQLConnectW and the DSN
// profile in odbc.ini; every function here is a free function without state of its own.

#include <cstddef>
#include <map>
#include <string>

namespace zodbc {

// Keys are stored upper-cased; values keep their case. An empty value counts as no value.
using ConfigMap = std::map<std::string, std::string>;

enum ConfigValueType : int { CVT_TEXT = 0, CVT_INTEGER = 1, CVT_BOOLEAN = 2 };

// The known keys, in the order of the output connection string and of profile reads and writes.
enum ConfigKeyId : int {
  CK_DSN = 0,
  CK_SERVER_NAME,
  CK_SERVER_PORT,
  CK_ZORVEL_ENV_HOST,
  CK_PROTOCOL_VERSION,
  CK_USE_SSL,
  CK_SSL_VERSION,
  CK_SSL_VERIFY_SERVER,
  CK_SSL_CA_FILE,
  CK_SSL_CA_PATH,
  CK_PROXY_TYPE,
  CK_PROXY_HOST,
  CK_PROXY_PORT,
  CK_UID,
  CK_PWD,
  CK_USE_UTF8,
  CK_LOGGING,
  CK_LOG_PATH,
  CK_LOG_LEVEL,
  CK_BUFFER_LOG_WRITES,
  CK_TRACE_LIBCURL,
  CK_DIAG_MSG_MAX_LENGTH,
  CK_QUERY_BATCH_SIZE,
  CK_PAGE_LIMIT_MB,
  CK_STALL_TIMEOUT,
  CK_EXCHANGE_TIMEOUT,
  CK_CLIENT_ID,
  CK_CONSUMER,
  CK_BYPASS_API_GATEWAY,
  CK_ENABLE_TLS11,
  CK_SCROLL_CACHE_MB,
  CK_READ_AHEAD,
  CK_COUNT
};

struct ConfigKey {
  ConfigKeyId id;
  const char *name;  // spelling used when the key is written out
  ConfigValueType type;
  const char *default_text;  // the default as text; nullptr where the key has none
};

// The key table in its fixed order (CK_COUNT rows).
const ConfigKey *config_attr_names(std::size_t *count);
const ConfigKey &config_key(ConfigKeyId id);
// The row whose name matches (trimmed, case-insensitive), or nullptr for an unknown key.
const ConfigKey *find_config_key(const std::string &name);

// Defaults of the key table in the reader's type.
std::string text_default(ConfigKeyId id);
int int_default(ConfigKeyId id);
bool bool_default(ConfigKeyId id);

// The key that names the driver in a connection string without a DSN.
constexpr const char *kDriverKey = "DRIVER";
// Keys that the Driver Manager reads itself (DRIVER, DSN, FILEDSN, SAVEFILE): never unknown.
bool is_driver_manager_key(const std::string &name);
// Entries of a DSN's section in odbc.ini that the Driver Manager or the installer reads
// (Driver, Description, DMConnAttr, ...): never unknown there.
bool is_driver_manager_section_key(const std::string &name);

// Keys whose values are secrets and are masked in every log rendering.
bool is_secret_config_key(const std::string &name);

// Lookups trim and upper-case the name; a present key returns its value even when empty,
// otherwise the default (the empty text for a null default).
std::string get_config_attr_value(const ConfigMap &config, const std::string &name,
                                  const char *default_value = nullptr);
bool has_config_attr_value(const ConfigMap &config, const std::string &name);
// These two upper-case the name without trimming it.
void set_config_attr_value(ConfigMap &config, const std::string &name, const std::string &value);
void del_config_attr(ConfigMap &config, const std::string &name);

// The parses behind the typed readers: *out is set only for a value of the type.
enum class IntParse { kOk, kNoNumber, kPartial };
IntParse parse_int_value(const std::string &text, int *out);
bool parse_bool_value(const std::string &text, bool *out);

// Typed readers: an absent key gives the default silently; a value that does not parse is
// logged at ERROR level and gives the default.
int get_int_config_attr(const ConfigMap &config, const std::string &name, int default_value);
bool get_bool_config_attr(const ConfigMap &config, const std::string &name, bool default_value);
// The same with the key table's spelling and default.
std::string get_text_setting(const ConfigMap &config, ConfigKeyId id);
int get_int_setting(const ConfigMap &config, ConfigKeyId id);
bool get_bool_setting(const ConfigMap &config, ConfigKeyId id);

// True when "ServerName", "UID" and "PWD" all have values.
bool is_config_complete(const ConfigMap &config);

// Merges base into target: target's non-empty values win, base fills the rest. What base held
// is overwritten afterwards (a profile may hold a password).
void combine_configs(ConfigMap base, ConfigMap &target);

// Overwrites every value of the map (any may be a password) and empties it.
void wipe_values(ConfigMap &config) noexcept;
class WipeValuesOnExit {
 public:
  explicit WipeValuesOnExit(ConfigMap &config) : config_(config) {}
  ~WipeValuesOnExit() { wipe_values(config_); }
  WipeValuesOnExit(const WipeValuesOnExit &) = delete;
  WipeValuesOnExit &operator=(const WipeValuesOnExit &) = delete;

 private:
  ConfigMap &config_;
};
// Turns a true "EnableTLS1.1" into "SSLVersion=tls1.1" when no SSL version is given; true when
// the map changed.
bool migrate_config(ConfigMap &config);

// "KEY=value|KEY=value" in key order with secret values masked, for test messages; never for
// the log, where an unknown key's value may be a password.
std::string dump_config(const ConfigMap &config);
// "KEY, KEY" in key order: what log lines show of a map.
std::string config_key_names(const ConfigMap &config);

}  // namespace zodbc
