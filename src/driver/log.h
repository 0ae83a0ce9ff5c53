#pragma once
// The process-wide trace log. Lines logged before the first connection configures the log are
// held in memory and written out, filtered by the configured level, when the file is opened.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zodbc {

enum LogLevel : int { LL_TRACE = 0, LL_INFO = 1, LL_WARN = 2, LL_ERROR = 3, LL_NONE = 4 };

const char *loglevel_to_str(LogLevel level);

constexpr const char *kDefaultLogPath = "/tmp/zodbc.log";

class Logger {
 public:
  struct cached_log_entry {
    LogLevel level;
    std::string text;
  };

  // Inline: it is reached several times in every call, SQLGetData's per value among them.
  static Logger &singleton() {
    static Logger *const instance = new Logger();  // never destroyed: usable during exit
    return *instance;
  }

  // True when a message at this level would be kept (cached or written). Lets callers skip
  // building expensive arguments.
  bool would_log(LogLevel level) const {
    int state = state_.load(std::memory_order_relaxed);
    if (state == kCaching) return true;
    if (state == kFailed) return false;
    return level >= level_.load(std::memory_order_relaxed);
  }

  void log_to_file(LogLevel level, const char *fmt, va_list args);
  void write_log_msg(LogLevel level, const std::string &text);

  void set_log_level(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
  void set_logfile_path(const std::string &path);
  void set_flush_after_writes(bool flush);
  // Opens the file (append mode, created owner-only; see open_private_log for the files and
  // paths it refuses) and writes out the cache through the level filter.
  void finish_init();

  LogLevel get_log_level() const { return level_.load(std::memory_order_relaxed); }
  std::string get_logfile_path() const;
  bool is_file_open() const { return state_.load() == kOpen; }
  bool open_failed() const { return state_.load() == kFailed; }
  // Why the file was not opened ("The driver log "..." is not used: ..."); empty otherwise.
  std::string open_problem() const;
  size_t cached_entry_count() const;

 private:
  enum : int { kCaching = 0, kOpen = 1, kFailed = 2 };
  Logger() = default;
  ~Logger();
  void write_locked(LogLevel level, const std::string &text);

  mutable std::mutex mutex_;  // every thread logs; held for one line or one change only
  std::vector<cached_log_entry> cached_log_entries;
  FILE *log_file = nullptr;
  std::atomic<int> state_{kCaching};
  std::atomic<LogLevel> level_{LL_WARN};
  std::string path_ = kDefaultLogPath;
  std::string open_problem_;
  bool flush_after_writes_ = false;
};

std::string printf_to_string(const char *fmt, va_list args);
std::string format_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void TRACE(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LOG(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LOG_WARN(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LOG_ERROR(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LOG_AT(LogLevel level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The mask that stands for a secret (password, access token, session id) in every log line.
constexpr const char *kSecretMask = "********";

}  // namespace zodbc
