/*
 * Brings up a database, a service and a DSN for each test and offers short cuts for connecting and
 * running SQL. SetUp works in a fixed order, since every step needs the one before: seed the file,
 * start the service on it, learn its port, write the DSN, connect. TearDown goes the other way,
 * with the connections closed before the service stops.
 */
#include "support/service_fixture.h"

#include <fstream>
#include <sstream>

namespace ztest {

std::map<std::string, std::string> ServiceTest::dsn_keys() const {
  std::map<std::string, std::string> keys = {
      {"ServerName", "127.0.0.1"},
      {"ServerPort", std::to_string(service->port())},
      {"UseSSL", "false"},
      {"SSLVerifyServer", "false"},
      {"ClientId", "zodbc-tests"},
      {"Consumer", "tests"},
      {"LogPath", odbc_config().log_path()},
      {"LogLevel", "TRACE"},
  };
  return keys;
}

void ServiceTest::SetUp() {
  DmTest::SetUp();
  // The skip returns from SetUp at once, but TearDown still runs; that is why it checks service
  // for null.
  if (!KyvoLocal::available()) GTEST_SKIP() << "kyvo-local is not part of this build";
  db_path_ = odbc_config().dir() + "/main.db";
  db_ = std::make_unique<SqliteDb>(db_path_);
  seed(*db_);
  KyvoOptions options;
  options.schemas = {"main=" + db_path_};
  // Runs after the defaults are filled in, so a suite can replace them as well as add to them.
  adjust_service(options);
  service = std::make_unique<KyvoLocal>(options);
  service->start();
  auto keys = dsn_keys();
  adjust_dsn(keys);
  odbc_config().add_dsn("kyvo", keys);
  dbc = alloc_dbc();
  if (connect_in_setup()) {
    SQLRETURN rc = connect(dbc);
    ASSERT_ODBC_OK(rc, SQL_HANDLE_DBC, dbc);
  }
}

void ServiceTest::TearDown() {
  DmTest::TearDown();  // disconnects and frees connections before the service goes
  if (service) service->stop();
}

SQLRETURN ServiceTest::connect(SQLHDBC conn, const std::string &dsn) {
  return connect(conn, dsn, service->options().user, service->options().password);
}

SQLRETURN ServiceTest::connect(SQLHDBC conn, const std::string &dsn, const std::string &user,
                               const std::string &password) {
  // The temporaries made by W() live until the end of this full expression, so the pointers stay
  // valid during the call.
  return SQLConnectW(conn, (SQLWCHAR *)W(dsn).c_str(), SQL_NTS, (SQLWCHAR *)W(user).c_str(),
                     SQL_NTS, (SQLWCHAR *)W(password).c_str(), SQL_NTS);
}

SQLHSTMT ServiceTest::alloc_stmt(SQLHDBC conn) {
  // A null connection stands for the fixture's own dbc.
  if (conn == SQL_NULL_HDBC) conn = dbc;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt);
  EXPECT_ODBC_OK(rc, SQL_HANDLE_DBC, conn);
  return stmt;
}

void ServiceTest::exec(const std::string &sql) {
  SQLHSTMT stmt = alloc_stmt();
  SQLRETURN rc = SQLExecDirectW(stmt, (SQLWCHAR *)W(sql).c_str(), SQL_NTS);
  // SQL_NO_DATA is a normal outcome, for example for an UPDATE or DELETE that touches no row.
  EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
      << sql << ": " << diag_text(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

std::string ServiceTest::driver_log() const {
  return odbc_config().read_file(odbc_config().log_path());
}

}  // namespace ztest
