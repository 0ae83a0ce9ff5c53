/*
 * Builds the log lines of the entry-point frame and supplies its fallback diagnostic record. The
 * line's format is pieced together first and the caller's arguments are applied to it last, by the
 * logger.
 */
#include "driver/entry_frame.h"

#include <cstdarg>

#include "driver/const_names.h"

namespace zodbc {

namespace {
void log_va(LogLevel level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Logger::singleton().log_to_file(level, fmt, args);
  va_end(args);
}
}  // namespace

void log_entry_line(const EntrySpec &spec, const char *word, const std::string *suffix, ...) {
  Logger &logger = Logger::singleton();
  if (!logger.would_log(spec.level)) return;
  std::string fmt;
  fmt.reserve(64);
  // For "Entering", "SQLFetch" and "%08lx" this gives "Entering SQLFetch(%08lx)", whose conversion
  // then consumes the first variadic argument.
  fmt.append(word).append(" ").append(spec.function).append("(").append(spec.args_fmt).append(")");
  if (suffix) fmt.append(*suffix);
  va_list args;
  va_start(args, suffix);
  logger.log_to_file(spec.level, fmt.c_str(), args);
  va_end(args);
}

std::string rc_suffix(ExitStyle style, SQLRETURN rc) {
  // The suffix is appended to a printf format, so a literal '%' could never appear in it.
  if (style == ExitStyle::kNumericRc) return format_string(" with rc = %d", rc);
  return format_string(" with rc = %s (%d)", sqlreturn_to_str(rc), rc);
}

// Exceptions stop here so that run_guarded still returns the original SQL_ERROR, even if no record
// could be added.
void add_missing_error_record(ODBCErrorContext &ctx, const char *function) {
  try {
    LOG_ERROR("%s returned SQL_ERROR without a diagnostic record", function);
    ctx.add_error(ERR_GENERAL_ERROR,
                  "%s failed; the driver gave no reason (see the driver log for this call)",
                  function);
  } catch (...) {
  }
}

SQLRETURN unsupported_entry(const char *log_line, SQLRETURN rc) noexcept {
  try {
    // Passed through "%s" so that a percent sign in the line is not read as a conversion.
    log_va(LL_INFO, "%s", log_line);
  } catch (...) {
  }
  return rc;
}

}  // namespace zodbc
