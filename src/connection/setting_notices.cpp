#include "connection/setting_notices.h"

#include "connection/log_config.h"
#include "driver/log.h"

namespace zodbc {

namespace {

// Values are shown for the user to recognise, not whole: a long one is cut.
constexpr std::size_t kShownValueBytes = 64;

std::string shown_value(const std::string &value) {
  if (value.size() <= kShownValueBytes) return value;
  std::size_t cut = kShownValueBytes;
  // Back to the start of a UTF-8 sequence, so that the text stays valid.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return value.substr(0, cut) + "...";
}

// The message for a value its key cannot take, or empty when the value is fine.
std::string value_notice(const ConfigKey &key, const std::string &value) {
  const std::string given = std::string(key.name) + "=" + shown_value(value);
  if (key.id == CK_LOG_LEVEL) {
    if (is_log_level_name(value)) return "";
    return given + " is none of TRACE, INFO, WARN, ERROR; " + text_default(CK_LOG_LEVEL) +
           " is used instead";
  }
  switch (key.type) {
    case CVT_INTEGER:
      if (parse_int_value(value, nullptr) == IntParse::kOk) return "";
      return given + " is not a whole number; " + std::to_string(int_default(key.id)) +
             " is used instead";
    case CVT_BOOLEAN:
      if (parse_bool_value(value, nullptr)) return "";
      return given + " is not true/false, yes/no, on/off or 1/0; " +
             (bool_default(key.id) ? "true" : "false") + " is used instead";
    case CVT_TEXT:
      break;
  }
  return "";
}

}  // namespace

std::vector<std::string> setting_notices(const ConfigMap &config) {
  std::vector<std::string> notices;
  for (const auto &entry : config) {
    const ConfigKey *key = find_config_key(entry.first);
    if (key == nullptr) {
      if (is_driver_manager_key(entry.first)) continue;
      // The value is not shown: a mistyped key may carry a secret.
      notices.push_back(entry.first.empty() ? std::string("An attribute without a name is ignored")
                                            : "Unknown attribute " + entry.first + " is ignored");
      continue;
    }
    if (entry.second.empty() || is_secret_config_key(key->name)) continue;
    std::string notice = value_notice(*key, entry.second);
    if (!notice.empty()) notices.push_back(std::move(notice));
  }
  return notices;
}

std::vector<std::string> profile_key_notices(const std::string &dsn,
                                             const std::vector<std::string> &names) {
  std::vector<std::string> notices;
  for (const std::string &name : names) {
    if (find_config_key(name) != nullptr || is_driver_manager_section_key(name)) continue;
    notices.push_back("Unknown attribute " + name + " in the odbc.ini section of DSN " + dsn +
                      " is ignored");
  }
  return notices;
}

SQLRETURN report_setting_notices(ODBCErrorContext &ctx, const std::vector<std::string> &notices,
                                 SQLRETURN rc) {
  for (const std::string &notice : notices) {
    LOG_WARN("%s", notice.c_str());
    ctx.add_error_text(ERR_INVALID_CONN_STR_ATTR, notice);
  }
  return !notices.empty() && rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
}

}  // namespace zodbc
