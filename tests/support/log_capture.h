#pragma once
// For unit tests linked with the driver core: opens the driver's log once per process on a
// private file at TRACE level, flushed after every line, and lets a test read back what was
// logged since it started. Header-only, since only the unit tests link the Logger.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/log.h"

namespace ztest {

class LogCapture {
 public:
  // Reopens nothing: the log of the process is opened once; every capture starts at its end.
  LogCapture() {
    zodbc::Logger &logger = zodbc::Logger::singleton();
    logger.set_log_level(zodbc::LL_TRACE);
    logger.set_flush_after_writes(true);
    if (!logger.is_file_open()) {
      logger.set_logfile_path(path());
      logger.finish_init();
    }
    start_ = contents().size();
  }

  // The private log file of the process (its directory is removed at exit).
  static const std::string &path() {
    static const Dir dir;
    static const std::string file = dir.path + "/zodbc.log";
    return file;
  }
  static std::string dir() { return path().substr(0, path().rfind('/')); }

  // What was logged since this capture started.
  std::string text() const {
    std::string all = contents();
    return all.size() > start_ ? all.substr(start_) : std::string();
  }
  std::size_t count(const std::string &needle) const {
    const std::string t = text();
    std::size_t n = 0;
    for (std::size_t pos = t.find(needle); pos != std::string::npos;
         pos = t.find(needle, pos + needle.size())) {
      ++n;
    }
    return n;
  }
  bool has(const std::string &needle) const { return count(needle) > 0; }

 private:
  struct Dir {
    Dir() {
      char tmpl[] = "/tmp/zodbc-unitlog-XXXXXX";
      if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    ~Dir() {
      if (!path.empty() && getenv("ZODBC_KEEP_TEST_DIR") == nullptr) {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
      }
    }
    std::string path;
  };

  static std::string contents() {
    std::ifstream in(path());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::size_t start_ = 0;
};

}  // namespace ztest
