/*
 * Turns printf-style messages into lines that are either held in memory or appended to the log
 * file. The free logging functions pass their arguments to the one Logger, whose log_to_file
 * decides by state: cache, write or drop. finish_init makes the single move out of caching, to
 * open or to failed, so the path has to be set before it. The mutex guards the path, the cache and
 * the stream, while level and state are atomics that can be read without it.
 */
#include "driver/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "driver/log_file.h"
#include "util/zassert.h"

namespace zodbc {

const char *loglevel_to_str(LogLevel level) {
  static const char *const kNames[] = {"TRACE", "INFO", "WARN", "ERROR", "NONE"};
  unsigned idx = static_cast<unsigned>(level);
  return idx < 5 ? kNames[idx] : "???";
}

namespace {
const char *file_label(LogLevel level) {
  // Padded to five characters so that the message texts line up. LL_NONE (4) has no label, being a
  // threshold.
  static const char *const kLabels[] = {"TRACE", "INFO ", "WARN ", "ERROR"};
  unsigned idx = static_cast<unsigned>(level);
  return idx < 4 ? kLabels[idx] : "?????";
}
}  // namespace

Logger::~Logger() {
  if (log_file) fclose(log_file);
}

std::string Logger::open_problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_problem_;
}

std::string Logger::get_logfile_path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

size_t Logger::cached_entry_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_log_entries.size();
}

void Logger::set_logfile_path(const std::string &path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
}

void Logger::set_flush_after_writes(bool flush) {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_after_writes_ = flush;
}

void Logger::log_to_file(LogLevel level, const char *fmt, va_list args) {
  ZASSERT(fmt != NULL);
  // Read without the lock so that a dropped message costs no formatting. The state is read again
  // under the lock, since finish_init may have changed it meanwhile.
  int state = state_.load();
  if (state == kFailed) return;
  if (state == kOpen && level < level_.load(std::memory_order_relaxed)) return;
  std::string text = printf_to_string(fmt, args);
  std::lock_guard<std::mutex> lock(mutex_);
  // Cached whatever its level, because the level may still be changed before the file opens;
  // write_locked filters at that point.
  if (state_.load() == kCaching) {
    cached_log_entries.push_back(cached_log_entry{level, std::move(text)});
  } else if (state_.load() == kOpen) {
    write_locked(level, text);
  }
}

void Logger::write_log_msg(LogLevel level, const std::string &text) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_locked(level, text);
}

// The caller holds mutex_, and log_file must already be open. write_log_msg comes here without
// looking at the state, so it needs a successful finish_init first.
void Logger::write_locked(LogLevel level, const std::string &text) {
  ZASSERT(log_file != NULL);
  if (level < level_.load(std::memory_order_relaxed)) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char stamp[30];
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // Microseconds are cut to milliseconds: 45678 becomes 45 and prints as ".045".
  fprintf(log_file, "%s.%03d [%s] %s\n", stamp, static_cast<int>(tv.tv_usec / 1000),
          file_label(level), text.c_str());
  if (flush_after_writes_ || level >= LL_WARN) fflush(log_file);
}

void Logger::finish_init() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_.load() == kOpen) {
    ZASSERT(cached_log_entries.empty());
    // LOG takes the same non-recursive mutex, so it must be released first or this thread would
    // block on itself.
    lock.unlock();
    LOG("Logger::finish_init() - logging is already initialized.");
    return;
  }
  if (state_.load() == kFailed) return;
  // Append only, the user's own file reached through no other user's link, so that another
  // local user can neither redirect the log nor read it.
  // Another user's file at the shared default path does not leave this user without a log.
  if (path_ == kDefaultLogPath) path_ = per_user_log_path(path_);
  std::string problem;
  int fd = open_private_log(path_, &problem);
  FILE *file = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      // When fdopen fails the descriptor still belongs to this function; on success the stream
      // owns it.
      problem = "it cannot be opened as a stream";
      close(fd);
    }
    open_problem_ = "The driver log \"" + path_ + "\" is not used: " + problem;
    state_.store(kFailed);
  } else {
    log_file = file;
    // The mutex stays held through the loop, so a thread that already sees kOpen waits and its
    // line lands after the cached ones.
    state_.store(kOpen);
    for (const auto &entry : cached_log_entries) write_locked(entry.level, entry.text);
  }
  cached_log_entries.clear();
  cached_log_entries.shrink_to_fit();
}

std::string printf_to_string(const char *fmt, va_list args) {
  char local[1024];
  va_list copy;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(copy, args);
  int len = vsnprintf(local, sizeof(local), fmt, args);
  if (len < 0) {
    va_end(copy);
    return std::string();
  }
  // len leaves out the terminator: 1023 characters fit in local, while 1024 take the second pass
  // with a 1025-byte string, then trimmed to 1024.
  if (len < static_cast<int>(sizeof(local))) {
    va_end(copy);
    return std::string(local, len);
  }
  std::string out(static_cast<size_t>(len) + 1, '\0');
  vsnprintf(&out[0], out.size(), fmt, copy);
  va_end(copy);
  out.resize(len);
  return out;
}

std::string format_string(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = printf_to_string(fmt, args);
  va_end(args);
  return out;
}

#define ZODBC_DEFINE_LOG_FN(name, level)               \
  void name(const char *fmt, ...) {                    \
    va_list args;                                      \
    va_start(args, fmt);                               \
    Logger::singleton().log_to_file(level, fmt, args); \
    va_end(args);                                      \
  }

ZODBC_DEFINE_LOG_FN(TRACE, LL_TRACE)
ZODBC_DEFINE_LOG_FN(LOG, LL_INFO)
ZODBC_DEFINE_LOG_FN(LOG_WARN, LL_WARN)
ZODBC_DEFINE_LOG_FN(LOG_ERROR, LL_ERROR)
#undef ZODBC_DEFINE_LOG_FN

void LOG_AT(LogLevel level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Logger::singleton().log_to_file(level, fmt, args);
  va_end(args);
}

// The stderr line matters when the file is not open, as abort discards lines still in the cache.
[[noreturn]] void assert_fail(const char *expr, const char *file, int line) noexcept {
  LOG_ERROR("Assertion failed: %s (%s:%d)", expr, file, line);
  fprintf(stderr, "zodbc: assertion failed: %s (%s:%d)\n", expr, file, line);
  abort();
}

}  // namespace zodbc
