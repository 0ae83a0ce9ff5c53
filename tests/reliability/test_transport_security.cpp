// What the driver refuses on the wire: a server whose certificate does not verify (a
// self-signed one, with SSLVerifyServer left at its default), and redirects, which would carry
// the password or the bearer token to another server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "reliability/reliability_support.h"
#include "support/capture_server.h"
#include "support/kyvo_local.h"
#include "support/service_fixture.h"

namespace {

using ztest::W;

// Gives the service a certificate that no authority has signed. adjust_service switches TLS on,
// adjust_dsn leaves verification unset, and the connection is left to the test, because a refusal
// is the result it looks for.
class SelfSignedTest : public ztest::ServiceTest {
 protected:
  void adjust_service(ztest::KyvoOptions &options) override {
    const std::string dir = config().dir();
    cert_ = dir + "/cert.pem";
    const std::string key = dir + "/key.pem";
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert_ + "' >/dev/null 2>&1";
    // A fatal assertion returns only from this function, so on failure the TLS options below stay
    // unset.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a certificate";
    options.tls_cert = cert_;
    options.tls_key = key;
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["UseSSL"] = "true";
    keys.erase("SSLVerifyServer");  // its default
    keys["SSLVersion"] = "tls1.2";
  }
  bool connect_in_setup() override { return false; }
  std::string cert_;
};

TEST_F(SelfSignedTest, IsRefusedWithTheDefaultVerificationAndNoPasswordIsSent) {
  ASSERT_EQ(connect(dbc), SQL_ERROR);
  const auto records = ztest::diag_records(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(ztest::has_sqlstate(SQL_HANDLE_DBC, dbc, "08001"))
      << ztest::diag_text(SQL_HANDLE_DBC, dbc);
  // State 08001 alone would also fit a refused TCP connection, so the message text has to show
  // that the certificate was the cause.
  bool names_certificate = false;
  for (const auto &r : records) {
    if (r.message.find("certificate") != std::string::npos) names_certificate = true;
  }
  EXPECT_TRUE(names_certificate) << ztest::diag_text(SQL_HANDLE_DBC, dbc);
  // The handshake failed before any request: the service saw no login.
  EXPECT_EQ(service->service_log().find("oauth2/token"), std::string::npos)
      << service->service_log();

  // The same server with verification switched off: the refusal was the certificate's.
  auto keys = dsn_keys();
  // This has to come before the next line, as adjust_dsn erases SSLVerifyServer and would drop the
  // "false" set there.
  adjust_dsn(keys);
  keys["SSLVerifyServer"] = "false";
  config().add_dsn("kyvo_noverify", keys);
  SQLHDBC other = alloc_dbc();
  EXPECT_ODBC_OK(connect(other, "kyvo_noverify"), SQL_HANDLE_DBC, other);
  const std::string leak = zrel::find_secret(driver_log(), {service->options().password});
  EXPECT_EQ(leak, "") << "the driver log holds " << leak;
}

constexpr const char *kPassword = "Redirect-Pass-77";
constexpr const char *kToken = "redirect-token-5f3a";

class RedirectTest : public ztest::DmTest {
 protected:
  // Each DSN made here writes to the same log at TRACE level, so one read at the end of the test
  // covers both connections. UseSSL is off because CaptureServer speaks plain HTTP.
  void use(ztest::CaptureServer &server, const std::string &dsn) {
    config().add_dsn(dsn, {{"ServerName", "127.0.0.1"},
                           {"ServerPort", std::to_string(server.port())},
                           {"UseSSL", "false"},
                           {"LogPath", config().log_path()},
                           {"LogLevel", "TRACE"}});
  }
  SQLRETURN connect(SQLHDBC dbc, const std::string &dsn) {
    return SQLConnectW(dbc, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS, (SQLWCHAR *)W("bob").c_str(),
                       SQL_NTS, (SQLWCHAR *)W(kPassword).c_str(), SQL_NTS);
  }
};

TEST_F(RedirectTest, RedirectsAreNotFollowedAndSendNothingElsewhere) {
  // Answers 200 with a token, as a login would, so a driver that followed the login redirect could
  // connect and fail the SQL_ERROR check as well as leave a request on record here.
  ztest::CaptureServer elsewhere([](const ztest::CapturedRequest &) {
    ztest::CannedResponse res;
    res.body = "{\"access_token\":\"stolen\"}";
    return res;
  });
  // Both redirecting handlers hold this by reference and run on server threads, so it is declared
  // before their servers and outlives them.
  const std::string target = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x";
  // The login itself redirected (307 keeps the method and the body: the password).
  ztest::CaptureServer login_redirect([&](const ztest::CapturedRequest &) {
    ztest::CannedResponse res;
    res.status = 307;
    res.headers.push_back({"Location", target});
    return res;
  });
  use(login_redirect, "redir_login");
  SQLHDBC dbc = alloc_dbc();
  EXPECT_EQ(connect(dbc, "redir_login"), SQL_ERROR);
  EXPECT_TRUE(ztest::has_sqlstate(SQL_HANDLE_DBC, dbc, "08001"))
      << ztest::diag_text(SQL_HANDLE_DBC, dbc);

  // A good login, then every statement request redirected (the bearer token would follow).
  ztest::CaptureServer service([&](const ztest::CapturedRequest &req) {
    ztest::CannedResponse res;
    if (req.path == "/api/oauth2/token" && req.method == "POST") {
      res.body = std::string("{\"access_token\":\"") + kToken + "\"}";
    } else if (req.method == "DELETE") {
      res.body = "{}";
    } else {
      // A 307 has a following client repeat the POST with its body; a 302 is enough for a GET,
      // which has no body to carry over.
      res.status = req.method == "POST" ? 307 : 302;
      res.headers.push_back({"Location", target});
    }
    return res;
  });
  use(service, "redir_stmt");
  SQLHDBC dbc2 = alloc_dbc();
  ASSERT_EQ(connect(dbc2, "redir_stmt"), SQL_SUCCESS) << ztest::diag_text(SQL_HANDLE_DBC, dbc2);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT 1").c_str(), SQL_NTS), SQL_ERROR);
  EXPECT_TRUE(ztest::has_sqlstate(SQL_HANDLE_STMT, stmt, "08S01"))
      << ztest::diag_text(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);

  // Covers both the login and the statement. The index in the message is evaluated only on
  // failure, when at least one request exists.
  EXPECT_TRUE(elsewhere.requests().empty())
      << "a redirect was followed to " << elsewhere.requests()[0].path;
  const std::string log = config().read_file(config().log_path());
  EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password is in the log";
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the token is in the log";
}

}  // namespace
