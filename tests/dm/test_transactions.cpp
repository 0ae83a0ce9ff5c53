// SQLEndTran through the Driver Manager against kyvo-local: commit and rollback reach the
// service, failures are reported on the handle asked, an environment stops at the first failing
// connection. Where the Driver Manager answers by itself (environment handles, completion
// types), the driver's own entry point is called on the driver handles behind the Driver
// Manager's ones.

#include <gtest/gtest.h>

#include <string>

#include "dm/execute_support.h"
#include "support/direct_driver.h"

using namespace ztest;

namespace {

using EndTranFn = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
using DiagRecFn = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *,
                            SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *);

class TransactionTest : public ExecFixture {
 protected:
  void seed(SqliteDb &db) override { db.exec("CREATE TABLE t(id INTEGER)"); }

  SQLHANDLE driver_handle(SQLHDBC conn, SQLUSMALLINT which) {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLGetInfoW(conn, which, &h, sizeof h, nullptr), SQL_SUCCESS);
    return h;
  }
  // SQLSTATEs of the records on a driver handle, read from the driver itself.
  std::vector<std::string> driver_states(SQLSMALLINT type, SQLHANDLE h) {
    auto *diag = DirectDriver::instance().fn<DiagRecFn>("SQLGetDiagRecW");
    std::vector<std::string> out;
    for (SQLSMALLINT i = 1; i < 20; ++i) {
      SQLWCHAR state[6] = {0}, msg[512];
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(diag(type, h, i, state, &native, msg, 512, &len))) break;
      out.push_back(U8(state));
    }
    return out;
  }
  // Prepare requests whose command is the given text, since the mark.
  int commands_sent(const std::string &sql) {
    int n = 0;
    for (const auto &r : sent()) {
      if (r.body == "{\"command\":\"" + sql + ";\"}") ++n;
    }
    return n;
  }
  void fail_prepare_after(int passing_posts) {
    if (passing_posts > 0) {
      Json::Value pass;
      pass["match"] = "/zdbc/prepared";
      pass["method"] = "POST";
      pass["count"] = passing_posts;
      pass["action"] = "delay";
      pass["delay_ms"] = 0;
      inject(pass);
    }
    Json::Value fail;
    fail["match"] = "/zdbc/prepared";
    fail["method"] = "POST";
    fail["status"] = 207;
    fail["body"] = R"({"exceptionMessage":"cannot commit now"})";
    inject(fail);
  }
};

TEST_F(TransactionTest, CommitAndRollbackReachTheService) {
  // The service keeps an explicitly begun transaction open until commit or rollback.
  exec("BEGIN");
  exec("INSERT INTO t VALUES (1)");
  mark();
  ASSERT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(commands_sent("rollback"), 1);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t"), "0");

  exec("BEGIN");
  exec("INSERT INTO t VALUES (2)");
  mark();
  ASSERT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(commands_sent("commit"), 1);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t"), "1");
  // The commit's temporary statement gave its cursor back (the last release the service
  // received); its prepared statement is kept by the connection for the next commit.
  const auto releases = seen_split(1).releases;
  ASSERT_GE(releases.size(), 1u);
  EXPECT_EQ(releases.back(), "DELETE zdbc/prepared/<id>/cursors/<id>");

  // Autocommit on: the commit is sent all the same, as an execution of the kept statement.
  ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0),
            SQL_SUCCESS);
  exec("BEGIN");
  exec("INSERT INTO t VALUES (3)");
  mark();
  ASSERT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(commands_sent("commit"), 0);
  EXPECT_EQ(seen_split().requests, (std::vector<std::string>{"POST zdbc/prepared/<id>/cursors"}));
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t"), "2");
}

TEST_F(TransactionTest, FailedCommitReportsTheServiceReasonOnTheConnection) {
  fail_prepare_after(0);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
  const auto recs = diag_records(SQL_HANDLE_DBC, dbc);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].sqlstate, "42000");
  EXPECT_NE(recs[0].message.find("cannot commit now"), std::string::npos);
  // The next call starts clean.
  ASSERT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(diag_records(SQL_HANDLE_DBC, dbc).empty());
}

TEST_F(TransactionTest, EnvironmentStopsAtTheFirstFailingConnection) {
  SQLHDBC second = alloc_dbc(), third = alloc_dbc();
  ASSERT_ODBC_OK(connect(second), SQL_HANDLE_DBC, second);
  ASSERT_ODBC_OK(connect(third), SQL_HANDLE_DBC, third);
  SQLHANDLE henv = driver_handle(dbc, SQL_DRIVER_HENV);
  ASSERT_NE(henv, nullptr);
  auto *end_tran = DirectDriver::instance().fn<EndTranFn>("SQLEndTran");

  // Three connections, all well: each is asked once.
  mark();
  EXPECT_EQ(end_tran(SQL_HANDLE_ENV, henv, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(commands_sent("commit"), 3);

  // The first connection's prepare and execute pass, the second's prepare fails.
  fail_prepare_after(2);
  mark();
  EXPECT_EQ(end_tran(SQL_HANDLE_ENV, henv, SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(commands_sent("rollback"), 2);  // the third connection is not asked
  int failed = 0;
  for (SQLHDBC c : {dbc, second, third}) {
    if (!driver_states(SQL_HANDLE_DBC, driver_handle(c, SQL_DRIVER_HDBC)).empty()) ++failed;
  }
  EXPECT_EQ(failed, 1);
  // The environment holds a copy of the reason.
  EXPECT_EQ(driver_states(SQL_HANDLE_ENV, henv), std::vector<std::string>{"42000"});
}

// Every SQL_ERROR carries a record (the frame adds one where the refusal gave none).
TEST_F(TransactionTest, DriverRefusesOtherCompletionAndHandleTypes) {
  auto *end_tran = DirectDriver::instance().fn<EndTranFn>("SQLEndTran");
  SQLHANDLE hdbc = driver_handle(dbc, SQL_DRIVER_HDBC);
  SQLHANDLE henv = driver_handle(dbc, SQL_DRIVER_HENV);
  mark();
  EXPECT_EQ(end_tran(SQL_HANDLE_DBC, hdbc, 7), SQL_ERROR);
  EXPECT_FALSE(driver_states(SQL_HANDLE_DBC, hdbc).empty());
  EXPECT_EQ(end_tran(SQL_HANDLE_ENV, henv, 7), SQL_ERROR);
  EXPECT_FALSE(driver_states(SQL_HANDLE_ENV, henv).empty());
  EXPECT_EQ(end_tran(SQL_HANDLE_STMT, hdbc, SQL_COMMIT), SQL_INVALID_HANDLE);
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(driver_log().find("Unrecognized transaction completion-type 7"), std::string::npos);
  // Unknown handles.
  int not_a_handle = 0;
  EXPECT_EQ(end_tran(SQL_HANDLE_DBC, &not_a_handle, SQL_COMMIT), SQL_INVALID_HANDLE);
  EXPECT_EQ(end_tran(SQL_HANDLE_ENV, &not_a_handle, SQL_COMMIT), SQL_INVALID_HANDLE);
}

TEST_F(TransactionTest, EnvironmentWithoutConnectionsSucceeds) {
  SQLHENV other = SQL_NULL_HENV;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &other), SQL_SUCCESS);
  SQLSetEnvAttr(other, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, other, SQL_COMMIT), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_ENV, other);
}

}  // namespace

// Autocommit off: the work up to SQLEndTran is one transaction on the service; the next one
// opens by itself; switching autocommit back on commits what is open.
TEST_F(TransactionTest, AutocommitOffMakesTheWorkOneTransaction) {
  SQLUINTEGER mode = 99;
  ASSERT_ODBC_OK(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr), SQL_HANDLE_DBC,
                 dbc);
  EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));  // the ODBC default
  ASSERT_ODBC_OK(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
                 SQL_HANDLE_DBC, dbc);
  exec("INSERT INTO t VALUES (1)");
  ASSERT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t"), "0");

  exec("INSERT INTO t VALUES (2)");
  ASSERT_ODBC_OK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(db().scalar("SELECT group_concat(id) FROM t"), "2");

  exec("INSERT INTO t VALUES (3)");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t WHERE id = 3"), "0");  // not committed yet
  ASSERT_ODBC_OK(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0),
                 SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t WHERE id = 3"), "1");
  exec("INSERT INTO t VALUES (4)");  // autocommit again
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t WHERE id = 4"), "1");
}
