// Session reuse and the connection cases that the Driver Manager would answer or mask itself
// (it frees the driver's connection at SQLDisconnect, and refuses a connection string without a
// DSN), and an idle SQLCancel in the middle of a result (the Driver Manager closes the cursor
// itself then), called on the driver directly against a real kyvo-local.

#include <gtest/gtest.h>

#include <memory>

#include "support/direct_driver.h"
#include "support/kyvo_local.h"
#include "support/odbc_config.h"
#include "support/wide.h"

using namespace ztest;

namespace {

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
  EXPECT_EQ(service->request_count("DELETE", kLogout, 1), 1);
  EXPECT_EQ(service->request_count("POST", kLogin, 2), 2);
  ASSERT_EQ(connect(), SQL_SUCCESS);  // a fresh login after the failed one
  EXPECT_EQ(service->request_count("POST", kLogin, 3), 3);
}

TEST_F(ConnectDirect, FreeingTheConnectionEndsTheKeptSession) {
  ASSERT_EQ(connect(), SQL_SUCCESS);
  ASSERT_EQ(disconnect(), SQL_SUCCESS);
  EXPECT_EQ(service->request_count("DELETE", kLogout), 0);
  ASSERT_EQ(d_free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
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
  EXPECT_EQ(d_free(SQL_HANDLE_STMT, s1), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_STMT, s2), SQL_INVALID_HANDLE);
  ASSERT_EQ(connect(), SQL_SUCCESS);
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
