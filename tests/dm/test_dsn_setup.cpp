// DSN setup the way installer tools do it: SQLConfigDataSourceW loads the Setup library named in
// odbcinst.ini and calls its ConfigDSNW; the result is read back from odbc.ini, and errors from
// SQLInstallerError.

#include <gtest/gtest.h>
#include <odbcinst.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/direct_driver.h"
#include "support/odbc_config.h"
#include "support/wide.h"

using namespace ztest;

namespace {

using Section = std::map<std::string, std::string>;
using ConfigDsnFn = BOOL(HWND, WORD, LPCWSTR, LPCWSTR);

// Strips blanks and a trailing CR from both ends but leaves inner blanks alone, so "two words"
// survives. std::getline has already removed the line feed.
std::string trimmed(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r");
  // Text of blanks alone ends here; without this test, substr would be given npos as its start and
  // throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The entries of one section of odbc.ini; has = false when there is no such section.
Section read_section(const std::string &name, bool *has) {
  // The file is read afresh on every call, so a test sees what the last request wrote, not a value
  // held from before.
  std::istringstream in(odbc_config().read_file(odbc_config().odbc_ini_path()));
  Section out;
  *has = false;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (!line.empty() && line[0] == '[') {
      // The whole header must match, case included. A header of another name ends the section, and
      // a second section of the same name would be merged into the first.
      inside = line == "[" + name + "]";
      *has = *has || inside;
    } else if (inside && line.find('=') != std::string::npos) {
      // The first "=" splits the line, so a value may hold more of them: "UID=Se;cr=et}x" gives
      // the key UID and the value "Se;cr=et}x".
      const size_t eq = line.find('=');
      // A repeated key keeps its last value. A line "PWD=" is stored with an empty value, so empty
      // entries show up when whole sections are compared.
      out[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
    }
  }
  // A missing section and an empty one both give an empty map; only *has tells them apart. Callers
  // check it before using at(), which throws for a missing key.
  return out;
}

struct InstallerError {
  DWORD code = 0;
  std::string message;
};

// Collects the installer's error records, which are numbered from 1 to at most 8. Reading does not
// remove them, so a test can check the records and then print them with dump_errors().
std::vector<InstallerError> installer_errors() {
  std::vector<InstallerError> out;
  for (WORD i = 1; i <= 8; ++i) {
    InstallerError e;
    char message[512] = {0};
    WORD len = 0;
    // Any result but SQL_SUCCESS ends the list: the one past the last record, and also the one for
    // a message cut to fit the 512-byte buffer.
    if (SQLInstallerError(i, &e.code, message, sizeof(message), &len) != SQL_SUCCESS) break;
    e.message = message;
    out.push_back(e);
  }
  return out;
}

bool has_error(DWORD code, const std::string &message) {
  for (const InstallerError &e : installer_errors()) {
    // Code and full text must both match, but the record may stand anywhere in the list.
    if (e.code == code && e.message == message) return true;
  }
  return false;
}

// Tests stream this into assertions, and GoogleTest evaluates the streamed text only when the
// assertion fails, so it shows the records as they are at that moment.
std::string dump_errors() {
  std::string text;
  for (const InstallerError &e : installer_errors()) {
    text += std::to_string(e.code) + " " + e.message + "; ";
  }
  return text;
}

// "k=v\0k=v\0\0" as UTF-16.
wstring16 attribute_list(const std::vector<std::string> &entries) {
  wstring16 list;
  for (const std::string &e : entries) {
    list += W(e);
    // The terminator is appended as a code unit of its own, so the string's length counts it.
    // {"DSN=x"} becomes 5 + 1 units here and 7 with the closing one below.
    list += SQLWCHAR(0);
  }
  list += SQLWCHAR(0);
  return list;
}

// Offers two ways to the same setup code: configure() goes through the installer as a tool would,
// and config_dsn_direct() hands the driver arguments exactly as given, nulls and unknown request
// types included.
class DsnSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_config();
    // Keeps the library loaded between installer calls, so that its log stays where the first
    // call put it.
    DirectDriver::instance();
  }
  std::string log_entry() const { return "LogPath=" + odbc_config().log_path(); }
  BOOL configure(WORD request, const std::vector<std::string> &entries, HWND window = nullptr) {
    std::vector<std::string> all = entries;
    // Goes last in every request made here, which is why LogPath appears in the expected section
    // and LOGPATH ends the attribute names expected in the log.
    all.push_back(log_entry());
    const wstring16 list = attribute_list(all);
    return SQLConfigDataSourceW(window, request, W(kDriverName).c_str(), list.c_str());
  }
  // Calls the driver's ConfigDSNW itself, with the installer's error stack emptied first (any
  // profile read empties it).
  static BOOL config_dsn_direct(HWND window, WORD request, const SQLWCHAR *driver,
                                const SQLWCHAR *attributes) {
    char unused[4];
    SQLGetPrivateProfileString("none", "none", "", unused, sizeof(unused), "odbc.ini");
    // Makes sure that a record found after the call comes from this call and not from an earlier
    // one.
    EXPECT_TRUE(installer_errors().empty());
    return DirectDriver::instance().fn<ConfigDsnFn>("ConfigDSNW")(window, request, driver,
                                                                  attributes);
  }
};

}  // namespace

// The entry and the keys given, nothing else: no empty entry for the keys not given.
TEST_F(DsnSetup, AddWritesTheDsnEntryAndTheKeysGiven) {
  ASSERT_TRUE(configure(ODBC_ADD_DSN, {"DSN=prod", "ServerName=h", "UID=u", "LogLevel=INFO"}))
      << dump_errors();
  EXPECT_TRUE(installer_errors().empty()) << dump_errors();
  bool has = false;
  const Section section = read_section("prod", &has);
  ASSERT_TRUE(has) << odbc_config().read_file(odbc_config().odbc_ini_path());
  EXPECT_EQ(section.at("Driver"), kDriverName);
  // The DSN attribute names the section, so it must not be repeated as a key inside it.
  EXPECT_EQ(section.count("DSN"), 0u);
  const Section expected = {{"Driver", kDriverName},
                            {"ServerName", "h"},
                            {"UID", "u"},
                            {"LogLevel", "INFO"},
                            {"LogPath", odbc_config().log_path()}};
  // Comparing the whole map also fails on any extra key, which checks of single keys would miss.
  EXPECT_EQ(section, expected);
  const std::string log = odbc_config().read_file(odbc_config().log_path());
  EXPECT_NE(log.find("Saved DSN configuration!"), std::string::npos) << log;
}

// A password given is never written (odbc.ini is readable by others): the DSN is saved without
// it and SQLInstallerError says so.
TEST_F(DsnSetup, ConfigureKeepsStoredValuesAndRemoveDeletesTheDsn) {
  ASSERT_TRUE(configure(
      ODBC_ADD_DSN, {"DSN=cfg", "ServerName=h1", "UID=u", "ClientId=c1", "PWD=Setup-Secret-77"}))
      << dump_errors();
  const std::vector<InstallerError> errors = installer_errors();
  // The call returned TRUE and still posted one record, so here a record is a warning and not a
  // failure.
  ASSERT_EQ(errors.size(), 1u) << dump_errors();
  EXPECT_NE(errors[0].message.find("saved without its password"), std::string::npos)
      << errors[0].message;
  // Searches the raw file, so the password would be found under any key or section.
  EXPECT_EQ(odbc_config().read_file(odbc_config().odbc_ini_path()).find("Setup-Secret-77"),
            std::string::npos);
  // Only UID is given: "v" replaces the stored "u", while ServerName and ClientId must come
  // through from the section written by the add.
  ASSERT_TRUE(configure(ODBC_CONFIG_DSN, {"DSN=cfg", "UID=v"})) << dump_errors();
  bool has = false;
  Section section = read_section("cfg", &has);
  ASSERT_TRUE(has);
  EXPECT_EQ(section.at("UID"), "v");
  EXPECT_EQ(section.at("ServerName"), "h1");
  EXPECT_EQ(section.at("ClientId"), "c1");
  EXPECT_EQ(section.count("PWD"), 0u);

  ASSERT_TRUE(configure(ODBC_REMOVE_DSN, {"DSN=cfg"})) << dump_errors();
  read_section("cfg", &has);
  EXPECT_FALSE(has);
  const std::string log = odbc_config().read_file(odbc_config().log_path());
  EXPECT_EQ(log.find("Setup-Secret-77"), std::string::npos) << log;
}

TEST_F(DsnSetup, RefusedRequestsPostAnInstallerErrorAndWriteNothing) {
  ASSERT_TRUE(configure(ODBC_ADD_DSN, {"DSN=existing", "ServerName=keep"})) << dump_errors();
  // Only its address is used, as a window handle that is not null, which asks for a dialog.
  int window_stand_in = 0;
  struct Case {
    const char *name;
    WORD request;
    std::vector<std::string> entries;
    HWND window;
    DWORD code;
    std::string message;
    const char *dsn;  // the section that must be absent afterwards (or unchanged, "existing")
  };
  // The last two cases would add lines if written as given. The UID value would put a second
  // Driver line into the section, and the name "a]\n[b" would turn the header into "[a]" followed
  // by "[b]", which is why the section looked for is "b".
  const std::vector<Case> cases = {
      {"no ServerName",
       ODBC_ADD_DSN,
       {"DSN=nosrv", "UID=u"},
       nullptr,
       ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "Missing \"ServerName\" attribute",
       "nosrv"},
      {"empty ServerName",
       ODBC_ADD_DSN,
       {"DSN=emptysrv", "ServerName="},
       nullptr,
       ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "Missing \"ServerName\" attribute",
       "emptysrv"},
      {"add with a window",
       ODBC_ADD_DSN,
       {"DSN=win", "ServerName=h"},
       &window_stand_in,
       ODBC_ERROR_REQUEST_FAILED,
       "Could not show DSN dialog for some reason.",
       "win"},
      {"configure with a window",
       ODBC_CONFIG_DSN,
       {"DSN=existing", "ServerName=changed"},
       &window_stand_in,
       ODBC_ERROR_REQUEST_FAILED,
       "Could not show DSN dialog for some reason.",
       "existing"},
      {"line break in a value",
       ODBC_ADD_DSN,
       {"DSN=inject", "ServerName=h", "UID=x\nDriver=/tmp/evil.so"},
       nullptr,
       ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "Attribute \"UID\" holds a line break or control character",
       "inject"},
      {"DSN name that is no section",
       ODBC_ADD_DSN,
       {"DSN=a]\n[b", "ServerName=h"},
       nullptr,
       ODBC_ERROR_INVALID_DSN,
       "Invalid DSN name",
       "b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(configure(c.request, c.entries, c.window));
    EXPECT_TRUE(has_error(c.code, c.message)) << dump_errors();
    bool has = false;
    const Section section = read_section(c.dsn, &has);
    // This section was there before the loop, so it must still exist with its first value; the
    // sections of the other cases must never have appeared.
    if (std::string(c.dsn) == "existing") {
      EXPECT_EQ(section.at("ServerName"), "keep");
    } else {
      EXPECT_FALSE(has);
    }
  }
  // The loop looks at one section per case; this search covers the whole file, wherever a stray
  // line might have landed.
  const std::string ini = odbc_config().read_file(odbc_config().odbc_ini_path());
  EXPECT_EQ(ini.find("evil"), std::string::npos) << ini;
}

TEST_F(DsnSetup, DirectCallsWithBadArgumentsEndCleanly) {
  // The first call fixes the library's log file for the rest of the process.
  ASSERT_FALSE(config_dsn_direct(nullptr, ODBC_ADD_DSN, W(kDriverName).c_str(),
                                 attribute_list({log_entry()}).c_str()));
  EXPECT_TRUE(has_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, "Missing \"ServerName\" attribute"));

  // The attributes are complete, so the request type is the only thing left to refuse.
  EXPECT_FALSE(config_dsn_direct(nullptr, 99, W(kDriverName).c_str(),
                                 attribute_list({"DSN=x", "ServerName=h"}).c_str()));
  EXPECT_TRUE(has_error(ODBC_ERROR_INVALID_REQUEST_TYPE, "Unsupported request type"));

  // Each valid request type must return FALSE when both pointers are null; no particular message
  // is required.
  for (WORD request : {WORD(ODBC_ADD_DSN), WORD(ODBC_CONFIG_DSN), WORD(ODBC_REMOVE_DSN)}) {
    EXPECT_FALSE(config_dsn_direct(nullptr, request, nullptr, nullptr)) << request;
  }

  // A driver description is needed to create the entry.
  EXPECT_FALSE(config_dsn_direct(nullptr, ODBC_ADD_DSN, nullptr,
                                 attribute_list({"DSN=nodriver", "ServerName=h"}).c_str()));
  EXPECT_TRUE(has_error(ODBC_ERROR_INVALID_NAME, "Missing driver description"));

  // An unpaired surrogate is no text.
  wstring16 bad = attribute_list({"DSN=sur", "ServerName=h"});
  // Index 2 is the "N" of "DSN". 0xD800 is a high surrogate and the unit after it is "=", not a
  // low surrogate, so the pair is never completed.
  bad[2] = 0xD800;
  EXPECT_FALSE(config_dsn_direct(nullptr, ODBC_ADD_DSN, W(kDriverName).c_str(), bad.c_str()));
  EXPECT_TRUE(has_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, "Attribute list is not valid UTF-16"));

  // A megabyte of text without "=" is skipped promptly.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(config_dsn_direct(nullptr, ODBC_ADD_DSN, W(kDriverName).c_str(),
                                 attribute_list({std::string(1 << 20, 'z')}).c_str()));
  // The limit is wide enough for a slow machine, yet a scan that starts over for each of the
  // 1,048,576 characters would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(has_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, "Missing \"ServerName\" attribute"));

  bool has = false;
  // These are the names used in the refused calls above; none may have left a section behind.
  for (const char *dsn : {"x", "nodriver", "sur"}) {
    read_section(dsn, &has);
    EXPECT_FALSE(has) << dsn;
  }
}

TEST_F(DsnSetup, DriverAndTranslatorSetupAreNotProvided) {
  using ConfigDriverFn = BOOL(HWND, WORD, LPCWSTR, LPCWSTR, LPWSTR, WORD, WORD *);
  using ConfigTranslatorFn = BOOL(HWND, DWORD *);
  DWORD option = 0;
  EXPECT_FALSE(DirectDriver::instance().fn<ConfigDriverFn>("ConfigDriverW")(
      nullptr, ODBC_INSTALL_DRIVER, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_FALSE(
      DirectDriver::instance().fn<ConfigTranslatorFn>("ConfigTranslator")(nullptr, &option));
}

TEST_F(DsnSetup, SetupLogLines) {
  // The stored LogLevel reaches the second call through the profile.
  ASSERT_TRUE(configure(ODBC_ADD_DSN, {"DSN=logged", "ServerName=h", "LogLevel=TRACE"}))
      << dump_errors();
  // The log's size before the second call. Cutting the log there keeps lines of the first call
  // from satisfying the checks below.
  const size_t mark = odbc_config().read_file(odbc_config().log_path()).size();
  ASSERT_TRUE(configure(ODBC_CONFIG_DSN, {"DSN=logged", "UID=v", "PWD=Log-Secret-31"}))
      << dump_errors();
  using ConfigDriverFn = BOOL(HWND, WORD, LPCWSTR, LPCWSTR, LPWSTR, WORD, WORD *);
  EXPECT_FALSE(DirectDriver::instance().fn<ConfigDriverFn>("ConfigDriverW")(
      nullptr, ODBC_INSTALL_DRIVER, nullptr, nullptr, nullptr, 0, nullptr));

  const std::string log = odbc_config().read_file(odbc_config().log_path()).substr(mark);
  const std::string list = "DSN, UID, PWD, LOGPATH";
  // The leading 0 is the null window. In the first expected line each "|" takes the place of one
  // NUL and the 2 adds the closing pair: 10 + 5 + 17 characters, 3 separators, the LogPath entry
  // and 2.
  const std::string args = "(0, ODBC_CONFIG_DSN, " + std::string(kDriverName) + ", " + list + ")";
  // Whole lines with their level labels, in the order written.
  const std::vector<std::string> lines = {
      "[TRACE] szzlen(lpszAttributes) = " +
          std::to_string(W("DSN=logged|UID=v|PWD=Log-Secret-31|" + log_entry()).size() + 2) + "\n",
      "[INFO ] Entering ConfigDSNW" + args + "\n",
      "[INFO ]  * Attribute PWD\n",
      "[TRACE] Parsed 4 attributes from lpszAttributes.\n",
      "[TRACE] Loading DSN config from system, and updating with incoming values\n",
      "[TRACE] Saving updated DSN configuration to system\n",
      "[INFO ] Saved DSN configuration!\n",
      "[INFO ] Leaving ConfigDSNW" + args + "\n",
      "[INFO ] TODO:  Entering ConfigDriverW(...)\n",
  };
  size_t from = 0;
  for (const std::string &line : lines) {
    // Each search starts where the last match ended, so the order is checked while other lines may
    // lie between. A missing line leaves the position alone, and the later lines are still looked
    // for.
    const size_t at = log.find(line, from);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (at != std::string::npos) from = at + line.size();
  }
  EXPECT_EQ(log.find("Log-Secret-31"), std::string::npos) << log;
}

TEST_F(DsnSetup, BracedValuesAreStoredUnquoted) {
  // odbcinst and SQLConfigDataSource take connection-string values: braces quote ";" and "}".
  ASSERT_TRUE(
      configure(ODBC_ADD_DSN, {"DSN=braced", "ServerName=h", "UID={Se;cr=et}}x}",
                               "PWD={Se;cr=et}}x}", "ClientId= {two words} ", "LogLevel=TRACE"}))
      << dump_errors();
  bool has = false;
  const Section section = read_section("braced", &has);
  ASSERT_TRUE(has);
  // The outer braces go and "}}" becomes a single "}", while ";" and "=" inside the braces stay
  // part of the value.
  EXPECT_EQ(section.at("UID"), "Se;cr=et}x");
  EXPECT_EQ(section.count("PWD"), 0u);
  EXPECT_EQ(section.at("ClientId"), "two words");
  const std::string log = odbc_config().read_file(odbc_config().log_path());
  EXPECT_NE(log.find(" * Attribute PWD"), std::string::npos) << log;
  // UID and PWD both contain this text, so its absence shows that neither value is logged, even at
  // TRACE.
  EXPECT_EQ(log.find("cr=et"), std::string::npos) << log;
}

TEST_F(DsnSetup, PasswordIsNeverWrittenWhenAddingOrReconfiguring) {
  // A section written by hand with a password in it, for the reconfigure case.
  odbc_config().add_dsn("handpwd", {{"ServerName", "h0"}, {"PWD", "Hand-Secret-12"}});
  struct Case {
    const char *name;
    WORD request;
    std::vector<std::string> entries;
    const char *dsn;
    Section kept;  // entries the section must hold afterwards
  };
  // The order matters: the third case reconfigures the section the first one added, so ServerName
  // "h" is kept and UID goes from "u" to "v". The last case sends no password; the one already
  // stored must be removed and reported.
  const std::vector<Case> cases = {
      {"add",
       ODBC_ADD_DSN,
       {"DSN=pw1", "ServerName=h", "UID=u", "PWD=Add-Secret-34"},
       "pw1",
       {{"ServerName", "h"}, {"UID", "u"}}},
      {"add, braced",
       ODBC_ADD_DSN,
       {"DSN=pw2", "ServerName=h", "PWD={Br;ace=d}}-56}"},
       "pw2",
       {{"ServerName", "h"}}},
      {"configure with a password",
       ODBC_CONFIG_DSN,
       {"DSN=pw1", "UID=v", "PWD=Cfg-Secret-78"},
       "pw1",
       {{"ServerName", "h"}, {"UID", "v"}}},
      {"configure a section holding one",
       ODBC_CONFIG_DSN,
       {"DSN=handpwd", "UID=w"},
       "handpwd",
       {{"ServerName", "h0"}, {"UID", "w"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(configure(c.request, c.entries)) << dump_errors();
    const std::vector<InstallerError> errors = installer_errors();
    ASSERT_EQ(errors.size(), 1u) << dump_errors();
    // Refused requests post this same code, so the return value, not the code, tells a saved DSN
    // from a refused one.
    EXPECT_EQ(errors[0].code, DWORD(ODBC_ERROR_INVALID_KEYWORD_VALUE));
    EXPECT_NE(errors[0].message.find("saved without its password"), std::string::npos)
        << errors[0].message;
    bool has = false;
    const Section section = read_section(c.dsn, &has);
    ASSERT_TRUE(has);
    EXPECT_EQ(section.count("PWD"), 0u);
    for (const auto &entry : c.kept) {
      // Stops the test before at() could throw on a missing key. Entries not listed in kept, such
      // as LogPath, are not checked.
      ASSERT_EQ(section.count(entry.first), 1u) << entry.first;
      EXPECT_EQ(section.at(entry.first), entry.second) << entry.first;
    }
  }
  const std::string ini = odbc_config().read_file(odbc_config().odbc_ini_path());
  // "Secret" is common to the plain passwords, the handwritten one included. The braced password
  // lacks that word, so it is searched by a part that reads the same quoted or unquoted.
  for (const char *secret : {"Secret", "Br;ace"}) {
    EXPECT_EQ(ini.find(secret), std::string::npos) << secret << "\n" << ini;
  }
  // Without a password there is nothing to warn about.
  ASSERT_TRUE(configure(ODBC_ADD_DSN, {"DSN=nopw", "ServerName=h"})) << dump_errors();
  EXPECT_TRUE(installer_errors().empty()) << dump_errors();
}
