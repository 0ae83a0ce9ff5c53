// Handle dispatch and the registry, called directly so that the Driver Manager's own checks do
// not hide what the driver does with bad handles.

#include <gtest/gtest.h>

#include "support/direct_driver.h"

using namespace ztest;

namespace {

using GetEnvAttrFn = SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *);
using SetEnvAttrFn = SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);

SQLRETURN get_env_attr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value) {
  return DirectDriver::instance().fn<GetEnvAttrFn>("SQLGetEnvAttr")(env, attr, value, 0, nullptr);
}
SQLRETURN set_env_attr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value) {
  return DirectDriver::instance().fn<SetEnvAttrFn>("SQLSetEnvAttr")(env, attr, value, 0);
}

}  // namespace

TEST(DirectHandles, EnvironmentLifecycleAndVersion) {
  SQLHANDLE env = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  ASSERT_NE(env, nullptr);
  SQLINTEGER version = -1;
  ASSERT_EQ(get_env_attr(env, SQL_ATTR_ODBC_VERSION, &version), SQL_SUCCESS);
  EXPECT_EQ(version, 0);  // never set
  // Any value is stored as given, even one no ODBC version has.
  ASSERT_EQ(set_env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)7), SQL_SUCCESS);
  ASSERT_EQ(get_env_attr(env, SQL_ATTR_ODBC_VERSION, &version), SQL_SUCCESS);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(get_env_attr(env, SQL_ATTR_ODBC_VERSION, nullptr), SQL_SUCCESS);
  EXPECT_EQ(get_env_attr(env, SQL_ATTR_CONNECTION_POOLING, &version), SQL_ERROR);
  EXPECT_EQ(set_env_attr(env, SQL_ATTR_CP_MATCH, nullptr), SQL_ERROR);
  ASSERT_EQ(d_free(SQL_HANDLE_ENV, env), SQL_SUCCESS);

  // The freed handle is rejected everywhere.
  EXPECT_EQ(get_env_attr(env, SQL_ATTR_ODBC_VERSION, &version), SQL_INVALID_HANDLE);
  EXPECT_EQ(set_env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)3), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_ENV, env), SQL_INVALID_HANDLE);
  SQLHANDLE dbc = (SQLHANDLE)0x1234;
  EXPECT_EQ(d_alloc(SQL_HANDLE_DBC, env, &dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(dbc, nullptr);
}

TEST(DirectHandles, BadArgumentsToAllocAndFree) {
  EXPECT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  SQLHANDLE out = nullptr;
  EXPECT_EQ(d_alloc(99, nullptr, &out), SQL_ERROR);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d_free(99, nullptr), SQL_ERROR);

  SQLHANDLE env = nullptr;
  ASSERT_EQ(d_alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  // An environment handle is no connection, statement or descriptor.
  SQLHANDLE child = (SQLHANDLE)0x1;
  EXPECT_EQ(d_alloc(SQL_HANDLE_STMT, env, &child), SQL_INVALID_HANDLE);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(d_alloc(SQL_HANDLE_DESC, env, &child), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_DBC, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_STMT, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(d_free(SQL_HANDLE_DESC, env), SQL_INVALID_HANDLE);
  // Null and foreign values are only compared, never dereferenced.
  int local = 0;
  EXPECT_EQ(get_env_attr(nullptr, SQL_ATTR_ODBC_VERSION, &local), SQL_INVALID_HANDLE);
  EXPECT_EQ(get_env_attr(&local, SQL_ATTR_ODBC_VERSION, &local), SQL_INVALID_HANDLE);
  ASSERT_EQ(d_free(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}
