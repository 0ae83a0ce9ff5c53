// What a connect reports about its attributes without failing: unknown keys and values their
// key cannot take, as 01S00 records after the records already there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_map.h"
#include "connection/setting_notices.h"
#include "support/log_capture.h"

using namespace zodbc;
using ztest::LogCapture;

TEST(SettingNotices, NameTheKeyAndTheValueUsedInstead) {
  struct Case {
    ConfigMap config;
    std::vector<std::string> notices;
  };
  const std::string long_value(200, '7');
  const std::vector<Case> cases = {
      {{{"SERVRPORT", "8080"}}, {"Unknown attribute SERVRPORT is ignored"}},
      // Keys of the Driver Manager, and known keys with good or empty values.
      {{{"DRIVER", "ZODBC"}, {"DSN", "d"}, {"FILEDSN", "f"}, {"SAVEFILE", "s"}}, {}},
      {{{"USESSL", "no"}, {"SERVERPORT", " 8443 "}, {"LOGLEVEL", " info "}, {"PROXYPORT", ""}}, {}},
      {{{"USESSL", "maybe"}},
       {"UseSSL=maybe is not true/false, yes/no, on/off or 1/0; true is used instead"}},
      {{{"BUFFERLOGWRITES", "2"}},
       {"BufferLogWrites=2 is not true/false, yes/no, on/off or 1/0; false is used instead"}},
      {{{"SERVERPORT", "12ab"}}, {"ServerPort=12ab is not a whole number; 0 is used instead"}},
      {{{"PROXYPORT", "99999999999"}},
       {"ProxyPort=99999999999 is not a whole number; 1080 is used instead"}},
      {{{"LOGLEVEL", "verbose"}},
       {"LogLevel=verbose is none of TRACE, INFO, WARN, ERROR; WARN is used instead"}},
      {{{"QUERYBATCHSIZE", long_value}},
       {"QueryBatchSize=" + long_value.substr(0, 64) +
        "... is not a whole number; 0 is used "
        "instead"}},
      // Choices that fail the connect are reported by that failure, not here.
      {{{"SSLVERSION", "tls9"}, {"PROXYTYPE", "gopher"}}, {}},
      {{{"", "x"}}, {"An attribute without a name is ignored"}},
      // In key order, each once.
      {{{"ZZZ", "1"}, {"AAA", "2"}, {"USEUTF8", "x"}},
       {"Unknown attribute AAA is ignored",
        "UseUTF8=x is not true/false, yes/no, on/off or 1/0; true is used instead",
        "Unknown attribute ZZZ is ignored"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(dump_config(c.config));
    EXPECT_EQ(setting_notices(c.config), c.notices);
  }
}

TEST(SettingNotices, ValuesOfUnknownKeysAreNeverShown) {
  // "PASSWORD" is no key of the driver; its value is a secret all the same, as is that of a
  // mistyped key.
  const std::vector<std::string> notices =
      setting_notices({{"PASSWORD", "Hidden-Value-1"}, {"PWDD", "Hidden-Value-2"}});
  ASSERT_EQ(notices.size(), 2u);
  LogCapture log;
  ODBCErrorContext ctx;
  EXPECT_EQ(report_setting_notices(ctx, notices, SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(ctx.count_errors(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(ctx.get_error_sqlstate(i), "01S00");
    EXPECT_EQ(ctx.get_error_detail(i).find("Hidden-Value"), std::string::npos);
  }
  EXPECT_TRUE(log.has("[WARN ] Unknown attribute PASSWORD is ignored")) << log.text();
  EXPECT_EQ(log.text().find("Hidden-Value"), std::string::npos) << log.text();
}

TEST(SettingNotices, FollowTheRecordsOfAFailedConnectAndKeepItsCode) {
  ODBCErrorContext ctx;
  ctx.add_error(ERR_UNABLE_TO_CONNECT, "the cause");
  EXPECT_EQ(report_setting_notices(ctx, {"Unknown attribute X is ignored"}, SQL_ERROR), SQL_ERROR);
  ASSERT_EQ(ctx.count_errors(), 2);
  EXPECT_STREQ(ctx.get_error_sqlstate(0), "08001");
  EXPECT_STREQ(ctx.get_error_sqlstate(1), "01S00");
  EXPECT_EQ(report_setting_notices(ctx, {}, SQL_SUCCESS), SQL_SUCCESS);
}
