// Each test runs in its own process (CTest runs one test per invocation), so every test meets a
// fresh Logger that is still caching.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver_state.h"
#include "driver/log.h"

using namespace zodbc;

namespace {

// Gives each test a private directory and a log path inside it. SetUp does not open the log, so a
// test can first log into the cache or prepare the path, and then call open_log.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zodbc-logtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/zodbc.log";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Returns an empty string when the file cannot be opened.
  std::string contents(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Level, path and flushing are set first because finish_init opens the file and writes out the
  // cached lines with them.
  void open_log(LogLevel level) {
    Logger &logger = Logger::singleton();
    logger.set_log_level(level);
    logger.set_logfile_path(path);
    // The tests read the file while the logger still has it open; without flushing, recent lines
    // might not be there yet.
    logger.set_flush_after_writes(true);
    logger.finish_init();
  }
  std::string dir, path;
};

}  // namespace

TEST_F(LogTest, CachedLinesAreWrittenThroughTheLevelFilter) {
  DriverState::singleton();  // logs its INFO line into the cache
  TRACE("trace before open");
  LOG_WARN("warn before open");
  // At least three: the DriverState line and the two above.
  EXPECT_GE(Logger::singleton().cached_entry_count(), 3u);
  open_log(LL_INFO);
  EXPECT_EQ(Logger::singleton().cached_entry_count(), 0u);
  LOG("info after open %d", 42);
  TRACE("trace after open");
  std::string text = contents(path);
  EXPECT_NE(text.find("[INFO ] *** DriverState Initialized ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN ] warn before open\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO ] info after open 42\n"), std::string::npos);
  // Covers both trace lines, including the one cached before the level was known, so the filter
  // applies when the cache is written out.
  EXPECT_EQ(text.find("trace"), std::string::npos);
  // "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] text"
  std::string first = text.substr(0, text.find('\n'));
  // 23 characters of timestamp, a space, the 7 of "[INFO ]" and another space make 32 before any
  // text.
  ASSERT_GE(first.size(), 32u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], ' ');
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first.substr(23, 2), " [");
}

TEST_F(LogTest, LongMessagesAreWrittenWhole) {
  open_log(LL_TRACE);
  // Long enough to exceed a fixed formatting buffer of a few kilobytes.
  std::string big(5000, 'q');
  LOG_ERROR("start %s end", big.c_str());
  EXPECT_NE(contents(path).find("start " + big + " end\n"), std::string::npos);
}

TEST_F(LogTest, NewFileIsOwnerOnly) {
  open_log(LL_TRACE);
  LOG_ERROR("x");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, SymbolicLinkIsNotFollowed) {
  std::string target = dir + "/target";
  { std::ofstream(target) << "untouched\n"; }
  // The link must be in place before the log is opened, because the check belongs to the opening.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  open_log(LL_TRACE);
  LOG_ERROR("must not reach the target");
  EXPECT_TRUE(Logger::singleton().open_failed());
  EXPECT_EQ(contents(target), "untouched\n");
}

TEST_F(LogTest, MissingDirectoryDisablesLoggingQuietly) {
  path = dir + "/no/such/dir/zodbc.log";
  open_log(LL_TRACE);
  EXPECT_TRUE(Logger::singleton().open_failed());
  LOG_ERROR("discarded");
  // After a failed opening even the highest severity is reported as not logged.
  EXPECT_FALSE(Logger::singleton().would_log(LL_ERROR));
}

TEST_F(LogTest, SecondConfigurationKeepsTheFirstFile) {
  open_log(LL_TRACE);
  std::string second = dir + "/second.log";
  Logger::singleton().set_logfile_path(second);
  Logger::singleton().finish_init();
  LOG_ERROR("after second configuration");
  // The second finish_init leaves its notice in the first file, which stays in use.
  EXPECT_NE(contents(path).find("Logger::finish_init() - logging is already initialized."),
            std::string::npos);
  EXPECT_NE(contents(path).find("after second configuration"), std::string::npos);
  // The second path was never even created.
  EXPECT_EQ(access(second.c_str(), F_OK), -1);
}

TEST_F(LogTest, LevelNames) {
  EXPECT_STREQ(loglevel_to_str(LL_TRACE), "TRACE");
  EXPECT_STREQ(loglevel_to_str(LL_INFO), "INFO");
  EXPECT_STREQ(loglevel_to_str(LL_NONE), "NONE");
  // A value outside the enumeration gets a placeholder and not a null pointer.
  EXPECT_STREQ(loglevel_to_str(static_cast<LogLevel>(9)), "???");
}
