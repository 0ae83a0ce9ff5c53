/*
 * Sets up the process a harness runs in, at most once however many inputs call for it, and gives
 * harnesses one way to stop on a broken invariant.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "driver/log.h"

namespace zfuzz {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The installer library reads and writes odbc.ini here, never in the user's files.
    static char dir[] = "/tmp/zodbc-fuzz-XXXXXX";
    // mkdtemp fills in the X characters in place, so dir must be a writable array and not a string
    // literal.
    if (mkdtemp(dir) != nullptr) {
      setenv("ODBCSYSINI", dir, 1);
      setenv("ODBCINI", (std::string(dir) + "/odbc.ini").c_str(), 1);
      setenv("ODBCINSTINI", "odbcinst.ini", 1);
      setenv("HOME", dir, 1);
    }
    zodbc::Logger &logger = zodbc::Logger::singleton();
    const char *path = getenv("ZODBC_FUZZ_LOG");
    logger.set_logfile_path(path != nullptr && *path != '\0' ? path : "/dev/null");
    logger.set_log_level(zodbc::LL_TRACE);
    logger.finish_init();
  });
}

void fail(const std::string &message) {
  std::fprintf(stderr, "harness invariant failed: %s\n", message.c_str());
  std::fflush(stderr);
  abort();
}

}  // namespace zfuzz
