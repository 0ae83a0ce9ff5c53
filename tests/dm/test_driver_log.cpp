// The driver's log as a user meets it through the Driver Manager: what the defaults write, and
// how tracing is asked for.

#include "support/service_fixture.h"

using namespace ztest;

namespace {

const char *kSecretRow = "row-value-that-must-stay-in-the-database";

// A DSN without any LogLevel key: the user's defaults.
class DefaultLog : public ServiceTest {
 protected:
  void seed(SqliteDb &db) override {
    db.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)");
    db.exec(std::string("INSERT INTO notes(body) VALUES ('") + kSecretRow + "')");
  }
  void adjust_dsn(std::map<std::string, std::string> &keys) override { keys.erase("LogLevel"); }

  // Runs a query that reads the row back, on a fresh statement.
  void read_the_row(SQLHDBC conn) {
    SQLHSTMT stmt = alloc_stmt(conn);
    ASSERT_ODBC_OK(SQLExecDirectW(stmt, (SQLWCHAR *)W("SELECT body FROM notes").c_str(), SQL_NTS),
                   SQL_HANDLE_STMT, stmt);
    SQLWCHAR text[128] = {0};
    SQLLEN len = 0;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_ODBC_OK(SQLGetData(stmt, 1, SQL_C_WCHAR, text, sizeof(text), &len), SQL_HANDLE_STMT,
                   stmt);
    EXPECT_EQ(U8(text), kSecretRow);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
};

}  // namespace

TEST_F(DefaultLog, WritesNeitherCallsNorRowsUnlessTracingIsAskedFor) {
  read_the_row(dbc);
  std::string log = driver_log();
  EXPECT_EQ(log.find(kSecretRow), std::string::npos) << log;
  EXPECT_EQ(log.find("[TRACE]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[INFO ]"), std::string::npos) << log;

  // Tracing asked for in the connection string applies to the whole process from then on.
  SQLHDBC traced = alloc_dbc();
  const std::string in = "DSN=kyvo;UID=" + service->options().user +
                         ";PWD=" + service->options().password + ";LogLevel=TRACE";
  ASSERT_ODBC_OK(SQLDriverConnectW(traced, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT),
                 SQL_HANDLE_DBC, traced);
  read_the_row(traced);
  log = driver_log();
  EXPECT_NE(log.find("[TRACE]"), std::string::npos) << log;
  EXPECT_NE(log.find(kSecretRow), std::string::npos) << log;
  EXPECT_EQ(log.find(service->options().password), std::string::npos);
}
