// Session reuse and the connection cases that the Driver Manager would answer or mask itself
// (it frees the driver's connection at SQLDisconnect, and refuses a connection string without a
// DSN), and an idle SQLCancel in the middle of a result (the Driver Manager closes the cursor
// itself then), called on the driver directly against a real kyvo-local.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "support/direct_driver.h"
#include "support/kyvo_local.h"
#include "support/odbc_config.h"
#include "support/wide.h"

using namespace ztest;

namespace {

// Login and logout address the same token resource. A login is a POST with a query string, and a
// logout is a DELETE with a further path segment, so the tests can count the two apart.
const char *kLogin = "/api/oauth2/token?";
const char *kLogout = "/api/oauth2/token/";

class ConnectDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KyvoLocal::available()) GTEST_SKIP() << "kyvo-local is not part of this build";
    service = std::make_unique<KyvoLocal>();
    service->start();
    odbc_config().add_dsn("kyvo", {{"ServerName", "127.0.0.1"},
                                   {"ServerPort", std::to_string(service->port())},
                                   {"UseSSL", "false"},
                                   {"LogPath", odbc_config().log_path()},
                                   {"LogLevel", "INFO"}});
    ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d_alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc) {
      call<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc);
      d_free(SQL_HANDLE_DBC, dbc);
    }
    if (env) d_free(SQL_HANDLE_ENV, env);
  }
  template <typename Fn>
  Fn *call(const char *name) {
    return DirectDriver::instance().fn<Fn>(name);
  }
  SQLRETURN connect(const std::string &password) {
    return call<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                          SQLSMALLINT)>("SQLConnectW")(
        dbc, (SQLWCHAR *)W("kyvo").c_str(), SQL_NTS, (SQLWCHAR *)W(service->options().user).c_str(),
        SQL_NTS, (SQLWCHAR *)W(password).c_str(), SQL_NTS);
  }
  SQLRETURN connect() { return connect(service->options().password); }
  SQLRETURN disconnect() { return call<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc); }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (SQLSMALLINT i = 1; i < 20; ++i) {
      SQLWCHAR state[6] = {0}, msg[1024] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      auto get = call<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *,
                                SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagRecW");
      if (get(SQL_HANDLE_DBC, dbc, i, state, &native, msg, 1024, &len) != SQL_SUCCESS) break;
      out.push_back(U8(state));
    }
    return out;
  }
  bool has_state(const std::string &s) {
    for (const auto &x : states()) {
      if (x == s) return true;
    }
    return false;
  }
  std::string log() { return odbc_config().read_file(odbc_config().log_path()); }

  std::unique_ptr<KyvoLocal> service;
  SQLHANDLE env = nullptr, dbc = nullptr;
};

}  // namespace

TEST_F(ConnectDirect, ReconnectWithTheSameCredentialsSendsNoLogin) {
  ASSERT_EQ(connect(), SQL_SUCCESS);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  ASSERT_EQ(connect(), SQL_SUCCESS);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  ASSERT_EQ(connect(), SQL_SUCCESS);
  // Three connects cost one login, and neither disconnect sent a logout: the session stays with
  // the connection handle.
  EXPECT_EQ(service->request_count("POST", kLogin, 1), 1);
  EXPECT_EQ(service->request_count("DELETE", kLogout), 0);
  EXPECT_NE(log().find("Connection credentials haven't changed, reusing session."),
            std::string::npos);
}

TEST_F(ConnectDirect, OtherCredentialsEndTheKeptSessionFirst) {
  ASSERT_EQ(connect(), SQL_SUCCESS);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  EXPECT_EQ(connect("not-the-password"), SQL_ERROR);
  EXPECT_TRUE(has_state("08001"));
  // The changed password rules out reuse, so the kept session is ended although the login that
  // replaces it fails.
  EXPECT_EQ(service->request_count("DELETE", kLogout, 1), 1);
  EXPECT_EQ(service->request_count("POST", kLogin, 2), 2);
  ASSERT_EQ(connect(), SQL_SUCCESS);  // a fresh login after the failed one
  // The three logins are the first connect, the refused one and this one. Going back to the
  // original password does not revive the session that was ended.
  EXPECT_EQ(service->request_count("POST", kLogin, 3), 3);
}

TEST_F(ConnectDirect, FreeingTheConnectionEndsTheKeptSession) {
  ASSERT_EQ(connect(), SQL_SUCCESS);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  EXPECT_EQ(service->request_count("DELETE", kLogout), 0);
  ASSERT_EQ(d_free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  // Without this, TearDown would disconnect and free the handle a second time.
  dbc = nullptr;
  EXPECT_EQ(service->request_count("DELETE", kLogout, 1), 1);
}

TEST_F(ConnectDirect, DisconnectFreesTheOpenStatements) {
  ASSERT_EQ(connect(), SQL_SUCCESS);
  SQLHANDLE s1 = nullptr, s2 = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_STMT, dbc, &s1), SQL_SUCCESS);
  ASSERT_EQ(d_alloc(SQL_HANDLE_STMT, dbc, &s2), SQL_SUCCESS);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  EXPECT_NE(log().find("Connection must clean up 2 unreleased statements"), std::string::npos);
  // The disconnect already freed both statements, so their old handles are refused as unknown.
  EXPECT_EQ(d_free(SQL_HANDLE_STMT, s1), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_STMT, s2), SQL_INVALID_HANDLE);
  ASSERT_EQ(connect(), SQL_SUCCESS);
  // Cleaning up statements does not cost the session: the second connect still needs no login.
  EXPECT_EQ(service->request_count("POST", kLogin, 1), 1);
}

TEST_F(ConnectDirect, DriverConnectWithoutADsnNamesBothFailures) {
  std::string in = "ServerName=127.0.0.1;UID=u;PWD=p";
  auto driver_connect =
      call<SQLRETURN(SQLHDBC, SQLHWND, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                     SQLSMALLINT *, SQLUSMALLINT)>("SQLDriverConnectW");
  EXPECT_EQ(driver_connect(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_EQ(states(), (std::vector<std::string>{"08001", "IM007"}));
  EXPECT_EQ(service->request_count("POST", kLogin), 0);
}

TEST_F(ConnectDirect, InvalidUtf16ArgumentIsARecordNotACrash) {
  // 0xD800 must be followed by a unit from 0xDC00 to 0xDFFF. Here 'y' follows, so the name has no
  // valid UTF-8 form.
  SQLWCHAR bad_dsn[] = {'k', 0xD800, 'y', 0};  // an unpaired surrogate
  auto connect_w = call<SQLRETURN(SQLHDBC, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                  SQLWCHAR *, SQLSMALLINT)>("SQLConnectW");
  EXPECT_EQ(connect_w(dbc, bad_dsn, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_TRUE(has_state("HY000"));
}

// SQLCancel with nothing running changes nothing: the open cursor's next pages still come.
TEST_F(ConnectDirect, IdleCancelInTheMiddleOfAResultChangesNothing) {
  ASSERT_TRUE(SQL_SUCCEEDED(connect()));
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  const std::string sql =
      "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 499) "
      "SELECT x FROM c";
  ASSERT_TRUE(SQL_SUCCEEDED(call<SQLRETURN(SQLHSTMT, SQLWCHAR *, SQLINTEGER)>("SQLExecDirectW")(
      stmt, (SQLWCHAR *)W(sql).c_str(), SQL_NTS)));
  auto fetch = call<SQLRETURN(SQLHSTMT)>("SQLFetch");
  auto cancel = call<SQLRETURN(SQLHSTMT)>("SQLCancel");
  int rows = 0;
  for (SQLRETURN rc; (rc = fetch(stmt)) != SQL_NO_DATA && rows < 1000; ++rows) {
    ASSERT_EQ(rc, SQL_SUCCESS) << rows;
    if (rows % 50 == 0) {
      ASSERT_EQ(cancel(stmt), SQL_SUCCESS);  // several of them just before a page request
    }
  }
  EXPECT_EQ(rows, 500);
  EXPECT_EQ(log().find("HTTP operation was canceled by callback"), std::string::npos);
  d_free(SQL_HANDLE_STMT, stmt);
}

namespace {

// Occurrences of text in the process's writable memory (heap, stacks, anonymous mappings),
// freed blocks included. The scan reads through a window mapped for it alone (and unmapped
// after), so that no copy it makes is found by a later scan.
int copies_in_memory(const std::string &text) {
  std::string maps;
  {
    std::ifstream in("/proc/self/maps");
    std::stringstream all;
    all << in.rdbuf();
    maps = all.str();
  }
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  const size_t window = 1 << 20;
  void *mapped = mmap(nullptr, window, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    close(mem);
    return -1;
  }
  char *buffer = static_cast<char *>(mapped);
  int count = 0;
  std::istringstream lines(maps);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos)
      continue;
    const unsigned long begin = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
    const unsigned long end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    // Reservations that large hold no heap of this test; reading them would take for ever.
    if (end - begin > (1UL << 30)) continue;
    // Windows overlap by the text's length less one, so that no occurrence is cut in two.
    for (unsigned long at = begin; at < end; at += window - (text.size() - 1)) {
      const size_t want = std::min<unsigned long>(window, end - at);
      const ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const char *from = buffer;
      const char *stop = buffer + got;
      while (from < stop) {
        const void *hit = memmem(from, static_cast<size_t>(stop - from), text.data(), text.size());
        if (hit == nullptr) break;
        ++count;
        from = static_cast<const char *>(hit) + text.size();
      }
      if (static_cast<size_t>(got) < window) break;
    }
  }
  munmap(mapped, window);
  close(mem);
  return count;
}

}  // namespace

// The connection keeps one copy of the password (to reuse its session) and overwrites it when
// it goes; what it made on the way (the connection string's map, the login body) is overwritten
// as soon as it is done with. One more copy may stay behind in memory libcurl built the login
// request in.
TEST_F(ConnectDirect, ThePasswordIsHeldOnceAndOverwrittenWhenTheConnectionIsFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps freed blocks in quarantine and its heap in reservations of
  // terabytes: the count means nothing there.
  GTEST_SKIP() << "counts copies only without a sanitizer's allocator";
#endif
  service->stop();
  KyvoOptions options;
  // Made at run time, so that only the test's own strings hold it besides the driver.
  for (int i = 0; i < 24; ++i) options.password += static_cast<char>('a' + (i * 7) % 26);
  options.password += "-Pw-9";
  const std::string password = options.password;
  service = std::make_unique<KyvoLocal>(options);
  service->start();
  odbc_config().add_dsn("kyvo-pw", {{"ServerName", "127.0.0.1"},
                                    {"ServerPort", std::to_string(service->port())},
                                    {"UseSSL", "false"},
                                    {"LogPath", odbc_config().log_path()},
                                    {"LogLevel", "INFO"}});
  const int before = copies_in_memory(password);
  ASSERT_GE(before, 1);
  const std::string in = "DSN=kyvo-pw;UID=" + options.user + ";PWD=" + password;
  const int with_string = copies_in_memory(password);
  using DriverConnectFn = SQLRETURN(SQLHDBC, SQLHWND, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                    SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT);
  ASSERT_EQ(
      call<DriverConnectFn>("SQLDriverConnectW")(dbc, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS,
                                                 nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
      SQL_SUCCESS);
  const int connected = copies_in_memory(password);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  ASSERT_EQ(d_free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  dbc = nullptr;
  const int freed = copies_in_memory(password);
  const std::string counts = "copies: before " + std::to_string(before) + ", with the string " +
                             std::to_string(with_string) + ", connected " +
                             std::to_string(connected) + ", freed " + std::to_string(freed);
  EXPECT_LE(connected - with_string, 2) << counts;
  EXPECT_LE(freed - with_string, 1) << counts;
}
