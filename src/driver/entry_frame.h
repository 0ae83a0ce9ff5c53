#pragma once
// The one frame every exported function runs in: resolve the handle through the registry, take
// the lock that serialises calls on it (driver/call_lock.h: the connection's for a connection,
// its statements and descriptors; the environment's for an environment), log the entry line,
// clear its diagnostics, do the work, log the exit line. No exception leaves it: an exception
// from the work becomes a diagnostic record.
//
// A thin entry point reads:
//
//   SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
//     return zodbc::handle_entry<zodbc::Statement>(
//         StatementHandle, {"SQLFetch", "%08lx"},
//         [&](zodbc::Statement &stmt) { return stmt.fetch(); }, (unsigned long)StatementHandle);
//   }

#include <sql.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "diag/errors.h"
#include "diag/odbc_error.h"
#include "driver/call_lock.h"
#include "driver/call_scope.h"
#include "driver/driver_state.h"
#include "driver/log.h"

namespace zodbc {

enum class ExitStyle {
  kNamedRc,    // "... with rc = SQL_SUCCESS (0)"
  kNumericRc,  // "... with rc = 0"
  kNoRc,       // "Leaving F(args)"
};

struct EntrySpec {
  const char *function;  // e.g. "SQLFetch"
  const char *args_fmt;  // printf format of the argument list, without parentheses
  ExitStyle exit_style = ExitStyle::kNamedRc;
  LogLevel level = LL_INFO;
  bool clear_diagnostics = true;   // false where a call must leave earlier records in place
  bool entry_before_lock = false;  // the entry line is written before the call lock is taken
  // false only where SQL_ERROR without a record is itself the answer (SQL_ATTR_ANSI_APP)
  bool error_needs_record = true;
};

// An argument of a log line shown by its constant's name (sqlctype_to_str and the like), looked
// up only when the line is written: a call made once per value does not pay for it otherwise.
struct LoggedName {
  const char *(*name_of)(SQLSMALLINT);
  SQLSMALLINT value;
};
template <typename A>
A log_arg(A arg) {
  return arg;
}
inline const char *log_arg(LoggedName arg) {
  return arg.name_of(arg.value);
}

// Writes "<word> <function>(<args>)[ with rc = ...]" when the level is logged. The format is
// assembled only when the line will be kept.
void log_entry_line(const EntrySpec &spec, const char *word, const std::string *rc_suffix, ...);
std::string rc_suffix(ExitStyle style, SQLRETURN rc);

// Writes the exit line in the style the entry point asks for.
template <typename... Args>
void log_exit_line(const EntrySpec &spec, SQLRETURN rc, Args... args) {
  if (spec.exit_style == ExitStyle::kNoRc) {
    log_entry_line(spec, "Leaving", nullptr, args...);
  } else if (Logger::singleton().would_log(spec.level)) {
    std::string suffix = rc_suffix(spec.exit_style, rc);
    log_entry_line(spec, "Leaving", &suffix, args...);
  }
}

// An SQL_ERROR that left no record: applications then have nothing to show ("Failed to fetch
// error message"), so the frame says at least which call failed. Logged as a fault to mend.
void add_missing_error_record(ODBCErrorContext &ctx, const char *function);

// Runs work(obj) and maps any exception to a diagnostic record on ctx; an SQL_ERROR leaves a
// record unless function is null.
template <typename Work, typename Obj>
SQLRETURN run_guarded(ODBCErrorContext &ctx, Work &&work, Obj &obj, const char *function) noexcept {
  try {
    const SQLRETURN rc = work(obj);
    if (rc == SQL_ERROR && function != nullptr && !ctx.has_errors())
      add_missing_error_record(ctx, function);
    return rc;
  } catch (const odbc_error &e) {
    ctx.add_error_text(e.id(), e.what());
  } catch (const std::bad_alloc &) {
    ctx.add_error(ERR_MEMORY_ALLOCATION);
  } catch (const std::exception &e) {
    ctx.add_error(ERR_GENERAL_ERROR, "%s", e.what());
  } catch (...) {
    ctx.add_error(ERR_GENERAL_ERROR);
  }
  return SQL_ERROR;
}

template <typename T, typename Work, typename... Args>
SQLRETURN handle_entry(SQLHANDLE handle, const EntrySpec &spec, Work &&work,
                       Args... args) noexcept {
  try {
    // Tested here as well, so that a call whose lines are not kept does not pass its
    // arguments on: SQLGetData and SQLFetch run once per value and per row.
    Logger &logger = Logger::singleton();
    const bool entry_line = logger.would_log(spec.level);
    if (entry_line && spec.entry_before_lock)
      log_entry_line(spec, "Entering", nullptr, log_arg(args)...);
    // The work runs under the lock and never frees its own handle.
    LockedHandle<T> obj(handle, HandleReference::kBorrow);
    if (entry_line && !spec.entry_before_lock)
      log_entry_line(spec, "Entering", nullptr, log_arg(args)...);
    SQLRETURN rc = SQL_INVALID_HANDLE;
    if (obj) {
      if (spec.clear_diagnostics) obj->clear_errors();
      CallScope<T> call(*obj);
      rc = run_guarded(*obj, work, *obj, spec.error_needs_record ? spec.function : nullptr);
    }
    if (spec.exit_style == ExitStyle::kNoRc || logger.would_log(spec.level)) {
      log_exit_line(spec, rc, log_arg(args)...);
    }
    return rc;
  } catch (...) {
    return SQL_ERROR;  // only reachable if locking or logging itself failed
  }
}

// For entry points outside the handle frame (no one handle to resolve): log, work, log. It takes
// no lock itself: the work takes the call locks of the handles it touches (lock_handle, in the
// order driver/call_lock.h gives), and holds no reference to a handle's object without one.
template <typename Work, typename... Args>
SQLRETURN locked_entry(const EntrySpec &spec, Work &&work, Args... args) noexcept {
  try {
    log_entry_line(spec, "Entering", nullptr, args...);
    SQLRETURN rc = SQL_ERROR;
    try {
      rc = work();
    } catch (const std::exception &e) {
      LOG_ERROR("%s: %s", spec.function, e.what());
      rc = SQL_ERROR;
    }
    log_exit_line(spec, rc, args...);
    return rc;
  } catch (...) {
    return SQL_ERROR;
  }
}

// Unsupported entry points: one log line (INFO, written as given) and a fixed return code; no
// lock, no handle check, no diagnostic record.
SQLRETURN unsupported_entry(const char *log_line, SQLRETURN rc) noexcept;

}  // namespace zodbc
