#include "config/config_map.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "driver/log.h"
#include "util/utf_strings.h"
#include "util/wipe.h"

namespace zodbc {

namespace {

const ConfigKey kConfigKeys[CK_COUNT] = {
    {CK_DSN, "DSN", CVT_TEXT, nullptr},
    {CK_SERVER_NAME, "ServerName", CVT_TEXT, nullptr},
    {CK_SERVER_PORT, "ServerPort", CVT_INTEGER, "0"},
    {CK_ZORVEL_ENV_HOST, "ZorvelEnvHost", CVT_TEXT, ""},
    {CK_PROTOCOL_VERSION, "ProtocolVersion", CVT_TEXT, "1"},
    {CK_USE_SSL, "UseSSL", CVT_BOOLEAN, "true"},
    {CK_SSL_VERSION, "SSLVersion", CVT_TEXT, "tls1.0"},
    {CK_SSL_VERIFY_SERVER, "SSLVerifyServer", CVT_BOOLEAN, "true"},
    {CK_SSL_CA_FILE, "SSLCAFile", CVT_TEXT, ""},
    {CK_SSL_CA_PATH, "SSLCAPath", CVT_TEXT, ""},
    {CK_PROXY_TYPE, "ProxyType", CVT_TEXT, "socks5"},
    {CK_PROXY_HOST, "ProxyHost", CVT_TEXT, ""},
    {CK_PROXY_PORT, "ProxyPort", CVT_INTEGER, "1080"},
    {CK_UID, "UID", CVT_TEXT, nullptr},
    {CK_PWD, "PWD", CVT_TEXT, nullptr},
    {CK_USE_UTF8, "UseUTF8", CVT_BOOLEAN, "true"},
    {CK_LOGGING, "Logging", CVT_BOOLEAN, "true"},
    {CK_LOG_PATH, "LogPath", CVT_TEXT, kDefaultLogPath},
    {CK_LOG_LEVEL, "LogLevel", CVT_TEXT, "WARN"},
    {CK_BUFFER_LOG_WRITES, "BufferLogWrites", CVT_BOOLEAN, "false"},
    {CK_TRACE_LIBCURL, "TraceLibCurl", CVT_BOOLEAN, "false"},
    {CK_DIAG_MSG_MAX_LENGTH, "DiagMsgMaxLength", CVT_INTEGER, "-1"},
    {CK_QUERY_BATCH_SIZE, "QueryBatchSize", CVT_INTEGER, "0"},
    {CK_PAGE_LIMIT_MB, "PageLimitMB", CVT_INTEGER, "64"},
    {CK_STALL_TIMEOUT, "StallTimeout", CVT_INTEGER, "60"},
    {CK_EXCHANGE_TIMEOUT, "ExchangeTimeout", CVT_INTEGER, "300"},
    {CK_CLIENT_ID, "ClientId", CVT_TEXT, ""},
    {CK_CONSUMER, "Consumer", CVT_TEXT, ""},
    {CK_BYPASS_API_GATEWAY, "BypassApiGateway", CVT_BOOLEAN, "false"},
    {CK_ENABLE_TLS11, "EnableTLS1.1", CVT_BOOLEAN, "false"},
    {CK_SCROLL_CACHE_MB, "ScrollCacheMB", CVT_INTEGER, "64"},
    {CK_READ_AHEAD, "ReadAhead", CVT_BOOLEAN, "true"},
};

struct BoolWord {
  const char *word;
  bool value;
};

// The words must be lower case: get_bool_config_attr() lowers the stored value before comparing it
// with them.
const BoolWord kBoolValueWords[] = {
    {"yes", true}, {"on", true},   {"1", true},  {"true", true},
    {"no", false}, {"off", false}, {"0", false}, {"false", false},
};

// "PASSWORD" is no key of the driver, but applications used to other drivers pass it; its value
// is a secret all the same.
const char *const kSecretKeys[] = {"PWD", "PASSWORD"};

const char *const kDriverManagerKeys[] = {kDriverKey, "DSN", "FILEDSN", "SAVEFILE"};

// What unixODBC and its installer read or write in a DSN section besides the driver's keys.
const char *const kDriverManagerSectionKeys[] = {
    "DRIVER",        "DESCRIPTION", "DMENVATTR",   "DMCONNATTR",          "DMSTMTATTR",
    "SETUP",         "THREADING",   "DONTDLCLOSE", "DISABLEGETFUNCTIONS", "EXFETCHMAPPING",
    "ICONVENCODING", "TRACE",       "TRACEFILE",   "USAGECOUNT",
};

// Lookups trim the name, while writes and deletes do not.
std::string normalized(const std::string &name, bool trim_name) {
  std::string key = name;
  if (trim_name) trim(key);
  to_upper(key);
  return key;
}

// Tells an absent key (nullptr) from one stored with an empty value. The pointer refers into the
// map, so it must not be used after the entry is erased.
const std::string *find_value(const ConfigMap &config, const std::string &name) {
  auto it = config.find(normalized(name, true));
  return it == config.end() ? nullptr : &it->second;
}

}  // namespace

const ConfigKey *config_attr_names(std::size_t *count) {
  if (count != nullptr) *count = CK_COUNT;
  return kConfigKeys;
}

// Plain indexing without a range check, so id must be below CK_COUNT.
const ConfigKey &config_key(ConfigKeyId id) {
  return kConfigKeys[id];
}

const ConfigKey *find_config_key(const std::string &name) {
  const std::string key = normalized(name, true);
  for (const ConfigKey &row : kConfigKeys) {
    // The spelling in the table is mixed case, so the row name is upper-cased as well before the
    // comparison.
    if (normalized(row.name, false) == key) return &row;
  }
  return nullptr;
}

std::string text_default(ConfigKeyId id) {
  const char *text = config_key(id).default_text;
  return text == nullptr ? std::string() : std::string(text);
}

int int_default(ConfigKeyId id) {
  const char *text = config_key(id).default_text;
  return text == nullptr ? 0 : static_cast<int>(std::strtol(text, nullptr, 10));
}

bool bool_default(ConfigKeyId id) {
  const char *text = config_key(id).default_text;
  // Just the exact text "true" counts, so a boolean row in the table must not use words such as
  // "yes" or "1".
  return text != nullptr && std::string(text) == "true";
}

bool is_driver_manager_key(const std::string &name) {
  const std::string key = normalized(name, true);
  for (const char *dm_key : kDriverManagerKeys) {
    if (key == dm_key) return true;
  }
  return false;
}

bool is_driver_manager_section_key(const std::string &name) {
  const std::string key = normalized(name, true);
  for (const char *dm_key : kDriverManagerSectionKeys) {
    if (key == dm_key) return true;
  }
  return false;
}

bool is_secret_config_key(const std::string &name) {
  const std::string key = normalized(name, true);
  for (const char *secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return false;
}

std::string get_config_attr_value(const ConfigMap &config, const std::string &name,
                                  const char *default_value) {
  const std::string *value = find_value(config, name);
  // A stored empty value wins over the default; the default is for absent keys only.
  if (value != nullptr) return *value;
  return default_value == nullptr ? std::string() : std::string(default_value);
}

bool has_config_attr_value(const ConfigMap &config, const std::string &name) {
  const std::string *value = find_value(config, name);
  return value != nullptr && !value->empty();
}

void set_config_attr_value(ConfigMap &config, const std::string &name, const std::string &value) {
  // The name is not trimmed, yet find_value() trims the one it looks for. Pass a name without
  // surrounding blanks, or the entry cannot be found again.
  config[normalized(name, false)] = value;
}

void del_config_attr(ConfigMap &config, const std::string &name) {
  config.erase(normalized(name, false));
}

IntParse parse_int_value(const std::string &text, int *out) {
  std::string trimmed = text;
  trim(trimmed);
  const char *begin = trimmed.c_str();
  char *end = nullptr;
  errno = 0;
  long long number = std::strtoll(begin, &end, 10);
  if (end == begin) return IntParse::kNoNumber;
  if (*end != '\0') return IntParse::kPartial;
  // A number outside 32 bits would come out as some other number; it is as unusable as text.
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return IntParse::kNoNumber;
  if (out != nullptr) *out = static_cast<int>(number);
  return IntParse::kOk;
}

bool parse_bool_value(const std::string &text, bool *out) {
  std::string word = text;
  trim(word);
  to_lower(word);
  for (const BoolWord &entry : kBoolValueWords) {
    if (word == entry.word) {
      if (out != nullptr) *out = entry.value;
      return true;
    }
  }
  return false;
}

int get_int_config_attr(const ConfigMap &config, const std::string &name, int default_value) {
  const std::string *stored = find_value(config, name);
  if (stored == nullptr) return default_value;
  int number = default_value;
  switch (parse_int_value(*stored, &number)) {
    case IntParse::kOk:
      return number;
    case IntParse::kPartial:
      LOG_ERROR("Could only partially parse value \"%s\" for integer property %s.", stored->c_str(),
                name.c_str());
      return default_value;
    case IntParse::kNoNumber:
      break;
  }
  LOG_ERROR("Invalid value \"%s\" for integer property %s.", stored->c_str(), name.c_str());
  return default_value;
}

bool get_bool_config_attr(const ConfigMap &config, const std::string &name, bool default_value) {
  const std::string *stored = find_value(config, name);
  if (stored == nullptr) return default_value;
  bool value = default_value;
  if (parse_bool_value(*stored, &value)) return value;
  LOG_ERROR(
      "Invalid value \"%s\" for boolean property %s.  Valid values are true/false, on/off, "
      "yes/no, or 1/0.",
      stored->c_str(), name.c_str());
  return default_value;
}

std::string get_text_setting(const ConfigMap &config, ConfigKeyId id) {
  const ConfigKey &key = config_key(id);
  return get_config_attr_value(config, key.name, key.default_text);
}

int get_int_setting(const ConfigMap &config, ConfigKeyId id) {
  return get_int_config_attr(config, config_key(id).name, int_default(id));
}

bool get_bool_setting(const ConfigMap &config, ConfigKeyId id) {
  return get_bool_config_attr(config, config_key(id).name, bool_default(id));
}

bool is_config_complete(const ConfigMap &config) {
  // An empty value counts as missing here. The port is not required, since it has a default in the
  // table.
  return has_config_attr_value(config, config_key(CK_SERVER_NAME).name) &&
         has_config_attr_value(config, config_key(CK_UID).name) &&
         has_config_attr_value(config, config_key(CK_PWD).name);
}

void combine_configs(ConfigMap base, ConfigMap &target) {
  migrate_config(base);
  migrate_config(target);
  for (const auto &entry : base) {
    if (!has_config_attr_value(target, entry.first)) target[entry.first] = entry.second;
  }
  wipe_values(base);
}

void wipe_values(ConfigMap &config) noexcept {
  for (auto &entry : config) wipe(entry.second);
  config.clear();
}

bool migrate_config(ConfigMap &config) {
  const ConfigKey &legacy = config_key(CK_ENABLE_TLS11);
  const ConfigKey &version = config_key(CK_SSL_VERSION);
  if (!get_bool_config_attr(config, legacy.name, bool_default(CK_ENABLE_TLS11))) return false;
  // An explicit SSL version takes precedence over the old flag; the flag then stays in the map.
  if (has_config_attr_value(config, version.name)) return false;
  set_config_attr_value(config, version.name, "tls1.1");
  del_config_attr(config, legacy.name);
  return true;
}

std::string config_key_names(const ConfigMap &config) {
  std::string out;
  for (const auto &entry : config) {
    if (!out.empty()) out += ", ";
    out += entry.first;
  }
  return out;
}

// Unlike the connect strings this walks the map itself, so it also shows keys the table does not
// know and empty values. PASSWORD is such an unknown key, and it is masked like PWD.
std::string dump_config(const ConfigMap &config) {
  std::string out;
  for (const auto &entry : config) {
    if (!out.empty()) out += '|';
    out += entry.first;
    out += '=';
    out += is_secret_config_key(entry.first) ? std::string(kSecretMask) : entry.second;
  }
  return out;
}

}  // namespace zodbc
