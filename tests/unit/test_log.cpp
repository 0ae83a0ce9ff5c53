// Each test runs in its own process (CTest runs one test per invocation), so every test meets a
// fresh Logger that is still caching.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/log.h"
#include "driver/log_file.h"

using namespace zodbc;

namespace {

// Gives each test a private directory and a log path inside it. The path is only set, not created,
// so a test can put a link or a file there, or change it, before open_log() runs.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zodbc-logtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/zodbc.log";
  }
  void TearDown() override {
    // Recursive because tests leave files, links and subdirectories behind; rm removes a link
    // itself and does not follow it.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // A file that cannot be opened gives an empty string, so a missing log makes a search for text
  // fail instead of stopping the test.
  std::string contents(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Level, path and flushing are set before finish_init(), because a path set later is not taken
  // up, as SecondConfigurationKeepsTheFirstFile shows. Flushing after each write lets a test read
  // the file right after logging, while the logger still has it open.
  void open_log(LogLevel level) {
    Logger &logger = Logger::singleton();
    logger.set_log_level(level);
    logger.set_logfile_path(path);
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
  // The trace line is cached too, although it will not reach the file: the level is applied when
  // the cache is written out. At least three, because other code may log as well.
  EXPECT_GE(Logger::singleton().cached_entry_count(), 3u);
  open_log(LL_INFO);
  EXPECT_EQ(Logger::singleton().cached_entry_count(), 0u);
  LOG("info after open %d", 42);
  TRACE("trace after open");
  std::string text = contents(path);
  EXPECT_NE(text.find("[INFO ] *** DriverState Initialized ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN ] warn before open\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO ] info after open 42\n"), std::string::npos);
  // Covers both trace lines at once, the one cached before opening and the one logged directly
  // afterwards.
  EXPECT_EQ(text.find("trace"), std::string::npos);
  // "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] text"
  std::string first = text.substr(0, text.find('\n'));
  // 23 characters of time, a space, the seven of a bracketed level such as "[INFO ]" and another
  // space make 32.
  ASSERT_GE(first.size(), 32u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], ' ');
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first.substr(23, 2), " [");
}

TEST_F(LogTest, LongMessagesAreWrittenWhole) {
  open_log(LL_TRACE);
  // Far longer than the 1023 bytes at which the composed text of an error record is cut; log lines
  // have no such cut, and the trailing " end" proves it.
  std::string big(5000, 'q');
  LOG_ERROR("start %s end", big.c_str());
  EXPECT_NE(contents(path).find("start " + big + " end\n"), std::string::npos);
}

TEST_F(LogTest, NewFileIsOwnerOnly) {
  open_log(LL_TRACE);
  LOG_ERROR("x");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, SymbolicLinkIsNotFollowed) {
  std::string target = dir + "/target";
  { std::ofstream(target) << "untouched\n"; }
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  // The link already stands at the log path when the logger opens it. Opening must fail as a
  // whole, without falling back to the link's target.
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
  // After a failed open even the highest severity used here is turned off, so logging calls are
  // harmless and do not retry the path.
  EXPECT_FALSE(Logger::singleton().would_log(LL_ERROR));
}

TEST_F(LogTest, SecondConfigurationKeepsTheFirstFile) {
  open_log(LL_TRACE);
  std::string second = dir + "/second.log";
  Logger::singleton().set_logfile_path(second);
  Logger::singleton().finish_init();
  // The first file stays in use: it receives both the notice about the repeated setup and this
  // line, and the second file is not even created.
  LOG_ERROR("after second configuration");
  EXPECT_NE(contents(path).find("Logger::finish_init() - logging is already initialized."),
            std::string::npos);
  EXPECT_NE(contents(path).find("after second configuration"), std::string::npos);
  EXPECT_EQ(access(second.c_str(), F_OK), -1);
}

TEST_F(LogTest, LevelNames) {
  EXPECT_STREQ(loglevel_to_str(LL_TRACE), "TRACE");
  EXPECT_STREQ(loglevel_to_str(LL_INFO), "INFO");
  EXPECT_STREQ(loglevel_to_str(LL_NONE), "NONE");
  // A value outside the enumeration gets a placeholder text, so the function must not index a
  // table with it unchecked.
  EXPECT_STREQ(loglevel_to_str(static_cast<LogLevel>(9)), "???");
}

namespace {

// Files and paths a log must not be written to on a shared machine. The cases that need a
// second user make one by handing files to uid 65534 (nobody), which only root can do.
class LogFileTest : public LogTest {
 protected:
  // The effective user ID is what decides whether chown() to another user is allowed.
  static bool can_give_away() { return geteuid() == 0; }
  static constexpr uid_t kOtherUid = 65534;
};

}  // namespace

TEST_F(LogFileTest, RefusedFilesAndPathsAreNamedWithTheReasonAndLeftUntouched) {
  struct Case {
    const char *name;
    bool needs_root;
    std::function<std::string(const std::string &dir)> prepare;  // returns the log path
    const char *problem;                                         // nullptr: opened
  };
  // The inner block closes the stream, so the text is on disk before the mode changes. The mode is
  // set by chmod() because the umask would remove bits from a newly created file, such as the
  // group write bit of 0620.
  const auto file_with_mode = [](const std::string &path, mode_t mode) {
    { std::ofstream(path) << "untouched\n"; }
    chmod(path.c_str(), mode);
    return path;
  };
  const std::vector<Case> cases = {
      {"new file", false, [](const std::string &d) { return d + "/new.log"; }, nullptr},
      {"own file", false,
       [&](const std::string &d) { return file_with_mode(d + "/own.log", 0600); }, nullptr},
      {"group-writable", false,
       [&](const std::string &d) { return file_with_mode(d + "/g.log", 0620); },
       "group or others can write it"},
      {"world-writable", false,
       [&](const std::string &d) { return file_with_mode(d + "/w.log", 0666); },
       "group or others can write it"},
      {"FIFO", false,
       [](const std::string &d) {
         // Nobody reads from this FIFO. An ordinary open for writing would wait for a reader and
         // hang the test, so the refusal also shows that the open does not block.
         mkfifo((d + "/fifo.log").c_str(), 0600);
         return d + "/fifo.log";
       },
       "cannot be opened"},
      {"link as the file", false,
       [&](const std::string &d) {
         file_with_mode(d + "/target", 0600);
         symlink((d + "/target").c_str(), (d + "/link.log").c_str());
         return d + "/link.log";
       },
       "it is a symbolic link"},
      // A second name of a file of this user (say ~/.bashrc, linked where the log goes by
      // someone who may write that directory): the lines would land in that file.
      {"hard-linked file", false,
       [&](const std::string &d) {
         file_with_mode(d + "/victim", 0600);
         // A hard link is an ordinary file with the right owner and mode, so neither of those
         // checks can tell it apart; the number of names can.
         link((d + "/victim").c_str(), (d + "/hard.log").c_str());
         return d + "/hard.log";
       },
       "it has another name (a hard link)"},
      {"own link as a directory", false,
       [](const std::string &d) {
         // A link in the directory part of the path is accepted when it belongs to this user,
         // whereas a link as the last component is refused.
         mkdir((d + "/real").c_str(), 0700);
         symlink((d + "/real").c_str(), (d + "/mine").c_str());
         return d + "/mine/x.log";
       },
       nullptr},
      {"another user's file", true,
       [&](const std::string &d) {
         const std::string p = file_with_mode(d + "/other.log", 0600);
         EXPECT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
         return p;
       },
       "it belongs to another user (uid 65534)"},
      {"another user's link as a directory", true,
       [](const std::string &d) {
         mkdir((d + "/real2").c_str(), 0777);
         symlink((d + "/real2").c_str(), (d + "/theirs").c_str());
         // lchown() changes the owner of the link itself; chown() would follow it and give away
         // the real directory instead.
         EXPECT_EQ(lchown((d + "/theirs").c_str(), kOtherUid, kOtherUid), 0);
         return d + "/theirs/x.log";
       },
       "the directory theirs in its path is a symbolic link of another user"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Skips single cases and not the whole test, so the others still run for an ordinary user.
    if (c.needs_root && !can_give_away()) {
      std::cout << "skipped \"" << c.name << "\": needs root to hand a file to another user\n";
      continue;
    }
    const std::string log_path = c.prepare(dir);
    struct stat before;
    // lstat() describes the path itself and does not follow a link, so the link case is not taken
    // for a regular file below.
    const bool existed = lstat(log_path.c_str(), &before) == 0;
    std::string problem;
    const int fd = open_private_log(log_path, &problem);
    if (c.problem == nullptr) {
      EXPECT_GE(fd, 0) << problem;
      if (fd >= 0) close(fd);
      continue;
    }
    EXPECT_EQ(fd, -1);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    // Restricted to regular files: reading the FIFO back would block for want of a writer.
    if (existed && S_ISREG(before.st_mode)) {
      EXPECT_EQ(contents(log_path), "untouched\n");
    }
  }
  // Nothing was created through the other user's link.
  EXPECT_NE(access((dir + "/real2/x.log").c_str(), F_OK), 0);
}

TEST_F(LogFileTest, TheSharedDefaultBecomesPerUserWhenAnotherUserOwnsIt) {
  const std::string shared = dir + "/zodbc.log";
  // The user ID goes before the extension: root, the only user who gets as far as the check
  // against this name, expects zodbc-0.log.
  const std::string mine = dir + "/zodbc-" + std::to_string(geteuid()) + ".log";
  EXPECT_EQ(per_user_log_path(shared), shared);  // missing: the shared path is taken
  { std::ofstream(shared) << "x"; }
  EXPECT_EQ(per_user_log_path(shared), shared);  // this user's own
  // Placed after the checks that need no privileges, so those run for every user.
  if (!can_give_away()) GTEST_SKIP() << "needs root to hand a file to another user";
  ASSERT_EQ(chown(shared.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_EQ(per_user_log_path(shared), mine);
  EXPECT_EQ(per_user_log_path(dir + "/nodot"), dir + "/nodot");
}

TEST_F(LogFileTest, AFileThatIsNotUsedIsReportedOnceWithItsPath) {
  { std::ofstream(path) << "untouched\n"; }
  // Set explicitly, because a usual umask removes the write bits for group and others that cause
  // the refusal.
  chmod(path.c_str(), 0666);
  open_log(LL_TRACE);
  EXPECT_TRUE(Logger::singleton().open_failed());
  // The logger adds the path to the bare reason that open_private_log() gives, so the message can
  // be understood on its own.
  EXPECT_EQ(Logger::singleton().open_problem(),
            "The driver log \"" + path + "\" is not used: group or others can write it");
  LOG_ERROR("must not be written");
  EXPECT_EQ(contents(path), "untouched\n");
}
