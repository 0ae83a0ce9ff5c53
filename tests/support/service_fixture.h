#pragma once
// A Driver Manager test against a real kyvo-local: the fixture seeds a SQLite file, starts the
// service on a free loopback port, writes a DSN "kyvo" for it and connects one connection.
//
//   class FetchTest : public ztest::ServiceTest {
//     void seed(ztest::SqliteDb &db) override { db.exec("CREATE TABLE t(a INTEGER)"); }
//   };
//   TEST_F(FetchTest, Reads) { SQLHSTMT s = alloc_stmt(); ... }

#include <map>
#include <memory>
#include <string>

#include "support/dm_fixture.h"
#include "support/kyvo_local.h"
#include "support/sqlite_db.h"

namespace ztest {

class ServiceTest : public DmTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Hooks for a test suite: what to put in the database, how to start the service, which DSN
  // keys to add or override, and whether SetUp connects.
  virtual void seed(SqliteDb &db) {}
  virtual void adjust_service(KyvoOptions &options) {}
  virtual void adjust_dsn(std::map<std::string, std::string> &keys) {}
  virtual bool connect_in_setup() { return true; }

  // The DSN keys that reach this fixture's service.
  std::map<std::string, std::string> dsn_keys() const;
  SQLRETURN connect(SQLHDBC conn, const std::string &dsn = "kyvo");
  SQLRETURN connect(SQLHDBC conn, const std::string &dsn, const std::string &user,
                    const std::string &password);
  SQLHSTMT alloc_stmt(SQLHDBC conn = SQL_NULL_HDBC);
  // Runs SQL to completion on a fresh statement, failing the test on error.
  void exec(const std::string &sql);
  std::string driver_log() const;
  std::string db_path() const { return db_path_; }
  SqliteDb &db() { return *db_; }

  std::unique_ptr<KyvoLocal> service;
  SQLHDBC dbc = SQL_NULL_HDBC;

 private:
  std::string db_path_;
  std::unique_ptr<SqliteDb> db_;
};

}  // namespace ztest
