#include "connection/log_config.h"

#include <mutex>

#include "util/utf_strings.h"

namespace zodbc {

namespace {

struct LevelName {
  const char *name;
  LogLevel level;
};

const LevelName kLogLevelNames[] = {
    {"TRACE", LL_TRACE},
    {"INFO", LL_INFO},
    {"WARN", LL_WARN},
    {"ERROR", LL_ERROR},
};

// WARN, the key table's default: TRACE and INFO copy SQL texts and result rows into the file,
// which only a user who asked for them should get.
constexpr LogLevel kDefaultLogLevel = LL_WARN;

const LevelName *find_level(const std::string &name) {
  for (const LevelName &entry : kLogLevelNames) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::string level_word(const std::string &text) {
  std::string name = text;
  trim(name);
  to_upper(name);
  return name;
}

}  // namespace

LogLevel parse_log_level(const std::string &text) {
  const std::string name = level_word(text);
  if (name.empty()) return kDefaultLogLevel;
  if (const LevelName *entry = find_level(name)) return entry->level;
  LOG_WARN("Invalid value \"%s\" for LogLevel", name.c_str());
  return kDefaultLogLevel;
}

bool is_log_level_name(const std::string &text) {
  const std::string name = level_word(text);
  return name.empty() || find_level(name) != nullptr;
}

void configure_logging(const ConfigMap &config) {
  // Connections of different threads may connect at once: one configuration at a time, so
  // that the first one opens the file with its own path and level. Held for no exchange.
  static std::mutex configuring;
  std::lock_guard<std::mutex> lock(configuring);
  TRACE("Logging config:  %s", config_key_names(config).c_str());
  const bool enabled = get_bool_setting(config, CK_LOGGING);
  const std::string level_text = get_text_setting(config, CK_LOG_LEVEL);
  std::string path = get_text_setting(config, CK_LOG_PATH);
  // An empty path could never be opened, and a log that failed to open stays closed for the
  // life of the process.
  if (path.empty()) path = text_default(CK_LOG_PATH);
  const bool buffered = get_bool_setting(config, CK_BUFFER_LOG_WRITES);

  Logger &logger = Logger::singleton();
  if (enabled) {
    LOG("Logging enabled.  Path is \"%s\", writes are%s buffered.", path.c_str(),
        buffered ? "" : " not");
    logger.set_logfile_path(path);
    const LogLevel level = parse_log_level(level_text);
    logger.set_log_level(level);
    logger.set_flush_after_writes(!buffered);
  } else {
    LOG("Logging disabled.");
    logger.set_log_level(LL_NONE);
  }
  logger.finish_init();
}

SQLRETURN report_unusable_log(ODBCErrorContext &ctx, const ConfigMap &config, SQLRETURN rc) {
  const Logger &logger = Logger::singleton();
  if (!get_bool_setting(config, CK_LOGGING) || !logger.open_failed()) return rc;
  ctx.add_error_text(ERR_GENERAL_WARNING, logger.open_problem() +
                                              "; set LogPath to a file of your own, or "
                                              "Logging=false");
  return rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
}

}  // namespace zodbc
