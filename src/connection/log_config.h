#pragma once
// The Logger's configuration from a connection's (or a DSN setup's) attributes: the keys
// "Logging", "LogLevel", "LogPath" and "BufferLogWrites".

#include <sql.h>

#include <string>

#include "config/config_map.h"
#include "diag/errors.h"
#include "driver/log.h"

namespace zodbc {

// With logging on in config and a log file that was not used: one 01000 record on ctx saying
// which file and why, and SQL_SUCCESS becomes SQL_SUCCESS_WITH_INFO. Otherwise rc unchanged.
SQLRETURN report_unusable_log(ODBCErrorContext &ctx, const ConfigMap &config, SQLRETURN rc);

// Reads the four logging keys, drives the Logger's setters and opens the log (finish_init).
void configure_logging(const ConfigMap &config);

// "TRACE", "INFO", "WARN" or "ERROR" after trimming and upper-casing; empty means WARN. Any
// other text is logged at WARN level and gives WARN.
LogLevel parse_log_level(const std::string &text);
// True for the texts parse_log_level takes without a warning (empty included).
bool is_log_level_name(const std::string &text);

}  // namespace zodbc
