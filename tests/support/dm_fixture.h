#pragma once
// Drives libzodbc.so through the real unixODBC Driver Manager, exactly as an application does.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "support/odbc_config.h"
#include "support/wide.h"

namespace ztest {

struct DiagRecord {
  std::string sqlstate;
  SQLINTEGER native = 0;
  std::string message;
};

// Every diagnostic record on a handle, read with SQLGetDiagRecW.
std::vector<DiagRecord> diag_records(SQLSMALLINT handle_type, SQLHANDLE handle);
// "SQLSTATE native message; ..." for assertion messages.
std::string diag_text(SQLSMALLINT handle_type, SQLHANDLE handle);
bool has_sqlstate(SQLSMALLINT handle_type, SQLHANDLE handle, const std::string &sqlstate);

class DmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  OdbcConfig &config() { return odbc_config(); }
  // Allocates a connection handle on env (freed in TearDown).
  SQLHDBC alloc_dbc();

  SQLHENV env = SQL_NULL_HENV;
  std::vector<SQLHDBC> dbcs;
};

}  // namespace ztest

#define ASSERT_ODBC_OK(rc, type, handle) \
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "rc=" << (rc) << " " << ::ztest::diag_text(type, handle)
#define EXPECT_ODBC_OK(rc, type, handle) \
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "rc=" << (rc) << " " << ::ztest::diag_text(type, handle)
