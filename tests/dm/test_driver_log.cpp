// The driver's log as a user meets it through the Driver Manager: what the defaults write, how
// tracing is asked for, and files on a shared machine that must not be used.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// A password under a mistyped key is just an unknown key to the driver: at every level, the log
// names the keys of a connection string and never shows a value of one, nor the string itself.
TEST_F(DefaultLog, NoConnectionStringNorValueOfAnUnknownKeyReachesTheTrace) {
  SQLHDBC traced = alloc_dbc();
  const std::string in = "DSN=kyvo;UID=" + service->options().user +
                         ";PWD=" + service->options().password +
                         ";PASSWRD=Mistyped-Secret-55;Colour={Unknown;Value-66};LogLevel=TRACE";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(traced, nullptr, (SQLWCHAR *)W(in).c_str(), SQL_NTS,
                                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << diag_text(SQL_HANDLE_DBC, traced);
  read_the_row(traced);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(traced)));
  const std::string log = driver_log();
  EXPECT_NE(log.find("[TRACE]"), std::string::npos) << log;
  EXPECT_NE(log.find("PASSWRD"), std::string::npos) << log;  // named, so a typo can be found
  for (const std::string &hidden :
       {std::string("Mistyped-Secret-55"), std::string("Value-66"), service->options().password,
        std::string("DSN=kyvo;"), "UID=" + service->options().user}) {
    EXPECT_EQ(log.find(hidden), std::string::npos) << hidden << " is in the log";
  }
}

namespace {

// A LogPath that must not be used: the connect goes on, with one warning record that names
// the file and the reason, and the file stays as it was.
class UnusableLog : public ServiceTest {
 protected:
  bool connect_in_setup() override { return false; }
  void adjust_dsn(std::map<std::string, std::string> &keys) override {
    keys["LogPath"] = shared_log();
  }
  std::string shared_log() const { return odbc_config().dir() + "/shared.log"; }
  void check_refused(const std::string &reason) {
    SQLHDBC conn = alloc_dbc();
    ASSERT_EQ(connect(conn), SQL_SUCCESS_WITH_INFO) << diag_text(SQL_HANDLE_DBC, conn);
    const std::vector<DiagRecord> records = diag_records(SQL_HANDLE_DBC, conn);
    ASSERT_EQ(records.size(), 1u) << diag_text(SQL_HANDLE_DBC, conn);
    EXPECT_EQ(records[0].sqlstate, "01000");
    EXPECT_NE(
        records[0].message.find("The driver log \"" + shared_log() + "\" is not used: " + reason),
        std::string::npos)
        << records[0].message;
    EXPECT_EQ(odbc_config().read_file(shared_log()), "planted\n");
  }
  void plant(mode_t mode) {
    { std::ofstream(shared_log()) << "planted\n"; }
    ASSERT_EQ(chmod(shared_log().c_str(), mode), 0);
  }
};

}  // namespace

TEST_F(UnusableLog, AFileOthersCanWriteIsNotUsed) {
  plant(0666);
  check_refused("group or others can write it");
}

TEST_F(UnusableLog, AnotherUsersFileIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  plant(0600);
  ASSERT_EQ(chown(shared_log().c_str(), 65534, 65534), 0);
  check_refused("it belongs to another user");
}

TEST_F(UnusableLog, AFileWithASecondNameIsNotUsed) {
  // A file of the user's own (say ~/.profile) linked where the log goes: the log lines would
  // land in it.
  const std::string victim = odbc_config().dir() + "/victim";
  { std::ofstream(victim) << "planted\n"; }
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(link(victim.c_str(), shared_log().c_str()), 0);
  check_refused("it has another name (a hard link)");
  EXPECT_EQ(odbc_config().read_file(victim), "planted\n");
}
