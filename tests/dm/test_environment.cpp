#include "support/dm_fixture.h"

using namespace ztest;

namespace {
class EnvironmentDm : public DmTest {};
}  // namespace

TEST_F(EnvironmentDm, OdbcVersionRoundTripsThroughTheDriverManager) {
  SQLINTEGER version = -1;
  ASSERT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, SQL_OV_ODBC3);
}

TEST_F(EnvironmentDm, ConnectWithoutServiceFailsCleanly) {
  // The Driver Manager loads the driver on connect; whatever the driver cannot do yet must come
  // back as an error with a record, not a crash.
  config().add_dsn("nowhere", {{"Host", "127.0.0.1"}, {"Port", "1"}});
  SQLHDBC dbc = alloc_dbc();
  ASSERT_NE(dbc, nullptr);
  SQLRETURN rc =
      SQLConnectW(dbc, (SQLWCHAR *)W("nowhere").c_str(), SQL_NTS, (SQLWCHAR *)W("u").c_str(),
                  SQL_NTS, (SQLWCHAR *)W("p").c_str(), SQL_NTS);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_FALSE(diag_records(SQL_HANDLE_DBC, dbc).empty());
}
