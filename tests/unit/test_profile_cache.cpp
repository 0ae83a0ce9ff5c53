// The process's DSN profiles kept between connects: what the installer read is served again only
// while the ini files it reads from are as they were, against the real odbc.ini of a temporary
// directory and the real installer library.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <odbcinst.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "config/dsn_profile.h"
#include "config/profile_cache.h"
#include "support/odbc_config.h"

using namespace zodbc;

namespace {

constexpr std::chrono::milliseconds kSettle{40};

// The file's text replaced in place (same inode), as the installer's writer does.
void rewrite(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

std::string section(const std::string &server) {
  return "[cached1]\nDriver=ZODBC\nServerName=" + server + "\n";
}

class ProfileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ztest::odbc_config().odbc_ini_path();
    saved_ = ztest::odbc_config().read_file(path_);
    rewrite(path_, section("first.example"));
  }
  void TearDown() override {
    setenv("ODBCINI", path_.c_str(), 1);
    SQLSetConfigMode(ODBC_BOTH_DSN);
    rewrite(path_, saved_);
  }
  // Reads the DSN through the installer, counting the reads.
  DsnProfile load() {
    ++loads_;
    return read_dsn_profile("cached1");
  }
  std::string server(ProfileCache &cache) {
    return cache.get("cached1", [this] { return load(); }).config["SERVERNAME"];
  }
  static void settle() { std::this_thread::sleep_for(kSettle + std::chrono::milliseconds(30)); }

  std::string path_, saved_;
  int loads_ = 0;
};

}  // namespace

// Every kind of change to what the installer would read makes the next connect read it again.
TEST_F(ProfileCacheTest, ReadsAgainAfterEveryChangeOfTheFilesAndServesTheSameFilesFromMemory) {
  struct Case {
    const char *what;
    std::function<void(const std::string &path)> change;
    const char *expected;
  };
  const std::string other = ztest::odbc_config().dir() + "/other.ini";
  const Case cases[] = {
      {"a value of the same length (same size, same inode)",
       [](const std::string &path) { rewrite(path, section("secnd.example")); }, "secnd.example"},
      {"a value of the same length with the modification time put back",
       [](const std::string &path) {
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         rewrite(path, section("third.example"));
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "third.example"},
      {"the file replaced by another one (a new inode)",
       [](const std::string &path) {
         const std::string fresh = path + ".new";
         rewrite(fresh, section("renamed.example"));
         ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
       },
       "renamed.example"},
      {"the user's file named by ODBCINI is another file",
       [other](const std::string &) {
         rewrite(other, section("other-file.example"));
         setenv("ODBCINI", other.c_str(), 1);
       },
       "other-file.example"},
      {"the file removed", [other](const std::string &) { ASSERT_EQ(unlink(other.c_str()), 0); },
       "renamed.example"},
  };
  ProfileCache cache(kSettle);
  settle();
  EXPECT_EQ(server(cache), "first.example");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settle();
    server(cache);  // read once the files have settled: kept
    const int before = loads_;
    EXPECT_EQ(server(cache), server(cache));
    EXPECT_EQ(loads_, before) << "unchanged files are read again";
    c.change(path_);
    EXPECT_EQ(server(cache), c.expected);
    EXPECT_EQ(loads_, before + 1);
  }
}

TEST_F(ProfileCacheTest, ReadsAgainUnderAnotherConfigurationModeAndWhileTheFilesAreFresh) {
  ProfileCache cache(kSettle);
  settle();
  server(cache);
  server(cache);
  EXPECT_EQ(loads_, 1);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_SYSTEM_DSN));
  server(cache);
  EXPECT_EQ(loads_, 2);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_BOTH_DSN));

  // Changed less than the settling time ago: a change within the file system's timestamp
  // granularity would look the same, so every read goes to the installer until it has settled.
  rewrite(path_, section("fresh.example"));
  const int before = loads_;
  EXPECT_EQ(server(cache), "fresh.example");
  EXPECT_EQ(server(cache), "fresh.example");
  EXPECT_EQ(loads_, before + 2);
  settle();
  server(cache);
  server(cache);
  EXPECT_EQ(loads_, before + 3);

  // An installer that does not name its files: nothing is kept.
  ProfileCache unknown(kSettle, [] { return ProfileFilesState(); });
  const int start = loads_;
  unknown.get("cached1", [this] { return load(); });
  unknown.get("cached1", [this] { return load(); });
  EXPECT_EQ(loads_, start + 2);
}

// Through the driver's own reads: a DSN changed between two connects is read anew at once.
TEST_F(ProfileCacheTest, DriverReadsAChangedDsnAtOnce) {
  ztest::odbc_config().add_dsn("cached2", {{"ServerName", "one.example"}, {"ServerPort", "1"}});
  EXPECT_EQ(get_dsn_profile_config("cached2")["SERVERNAME"], "one.example");
  ztest::odbc_config().add_dsn("cached2", {{"ServerName", "two.example"}, {"ServerPort", "1"}});
  const ConfigMap config = get_dsn_profile_config("cached2");
  EXPECT_EQ(config.at("SERVERNAME"), "two.example");
  EXPECT_EQ(get_profile_key_names("cached2"),
            (std::vector<std::string>{"Driver", "ServerName", "ServerPort"}));
}
