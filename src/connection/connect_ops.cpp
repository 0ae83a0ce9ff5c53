#include "connection/connect_ops.h"

#include <sqlext.h>

#include "config/connect_string.h"
#include "config/dsn_profile.h"
#include "connection/log_config.h"
#include "connection/setting_notices.h"
#include "driver/log.h"
#include "util/utf_strings.h"
#include "util/wipe.h"

namespace zodbc {

WideArg::~WideArg() {
  wipe(value);  // it may be a password or a connection string that holds one
}

// A null text leaves present false and valid true, so an omitted argument does not count as a bad
// one.
WideArg::WideArg(const SQLWCHAR *text, SQLINTEGER length) {
  if (text == nullptr) return;
  present = true;
  try {
    value = sqlwchar_to_utf8(text, length);
  } catch (const std::exception &) {
    // present stays true after a failed conversion, so ptr() then yields an empty string rather
    // than null. Callers have to check valid to tell this from real empty text.
    valid = false;
    value.clear();
  }
}

namespace {

// What a connect reports about its settings after its own records: entries of the DSN's section
// and keys of the map that nothing reads, values that cannot be used, and a log not used.
SQLRETURN report_settings(Connection &conn, const ConfigMap &config, bool profile_read,
                          SQLRETURN rc) {
  std::vector<std::string> notices;
  const std::string dsn = get_config_attr_value(config, config_key(CK_DSN).name);
  if (profile_read && !dsn.empty()) notices = profile_key_notices(dsn, get_profile_key_names(dsn));
  const std::vector<std::string> map_notices = setting_notices(config);
  notices.insert(notices.end(), map_notices.begin(), map_notices.end());
  return report_unusable_log(conn, config, report_setting_notices(conn, notices, rc));
}

}  // namespace

SQLRETURN connect_dsn(Connection &conn, const std::string *dsn, const std::string *user,
                      const std::string *password) {
  ConfigMap config;
  WipeValuesOnExit forget_values(config);
  if (dsn) set_config_attr_value(config, "DSN", *dsn);
  if (user) set_config_attr_value(config, "UID", *user);
  if (password) set_config_attr_value(config, "PWD", *password);
  return report_settings(conn, config, true, conn.connect(config, true));
}

SQLRETURN driver_connect(Connection &conn, const std::string &in_connection_string, SQLHWND window,
                         SQLWCHAR *out, SQLSMALLINT out_length, SQLSMALLINT *out_length_ptr,
                         SQLUSMALLINT completion) {
  if (conn.is_connected()) {
    LOG_ERROR(
        "SQLDriverConnect() called on a connection that is already connected!  (Driver Manager "
        "is supposed to prevent this...)");
    conn.add_error(ERR_CONNECTION_IN_USE);
    return SQL_ERROR;
  }
  ConfigMap config = parse_connect_string(in_connection_string);
  WipeValuesOnExit forget_values(config);
  TRACE("Parsed %d attributes from InConnectionString.", static_cast<int>(config.size()));
  // A string that names its driver and no DSN carries every setting itself: no profile is read,
  // and what it leaves out takes the defaults.
  const bool from_string_alone = !has_config_attr_value(config, config_key(CK_DSN).name) &&
                                 has_config_attr_value(config, kDriverKey);
  if (from_string_alone) {
    LOG("No DSN in the connection string; its driver is named, so it holds every setting.");
  } else {
    conn.read_connection_config(config);  // without a DSN it leaves its record and we go on
  }

  if (!is_config_complete(config) && completion != SQL_DRIVER_NOPROMPT && window != nullptr) {
    LOG_ERROR("Config dialog is not supported on this platform.");
    return SQL_ERROR;
  }
  if (!from_string_alone && !has_config_attr_value(config, config_key(CK_DSN).name)) {
    conn.add_error(ERR_NO_DSN_DIALOG_PROHIBITED, "No DSN attribute in connection string");
    return SQL_ERROR;
  }
  SQLRETURN rc = conn.connect(config, !from_string_alone);
  rc = report_settings(conn, config, !from_string_alone, rc);
  if ((rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) ||
      (out == nullptr && out_length_ptr == nullptr)) {
    return rc;
  }
  std::string generated = generate_connect_string(config);  // the password included
  WipeOnExit forget_generated(generated);
  if (Logger::singleton().would_log(LL_TRACE)) {
    TRACE("Generated output connection-string with keys %s", config_key_names(config).c_str());
  }
  utf16string wide = utf8_to_utf16(generated);
  struct ForgetWide {
    utf16string &text;
    ~ForgetWide() { wipe(text); }
  } forget_wide{wide};
  if (out_length_ptr) {
    TRACE("Recording string length value %d", static_cast<int>(wide.size()));
    *out_length_ptr = static_cast<SQLSMALLINT>(wide.size() > 32767 ? 32767 : wide.size());
  }
  if (out) {
    TRACE("Recording output connection string");
    basic_strlcpy(out, wide.c_str(), out_length);
    if (static_cast<long>(out_length) - 1 < static_cast<long>(wide.size())) {
      conn.add_error(ERR_DATA_TRUNCATED);
      return SQL_SUCCESS_WITH_INFO;
    }
  }
  return rc;
}

SQLRETURN disconnect(Connection &conn) {
  conn.cleanup_statements();
  // The session is kept for reuse: what the freed statements held must not stay open on it.
  conn.flush_releases();
  conn.rollback_manual_transaction();  // a failure is only logged: the session is kept anyway
  // Only a live session is kept for reuse; a handle that never logged in stays disconnected,
  // so that its next connect does not try to end a session that does not exist.
  if (conn.is_session_lost()) {
    LOG("The session was lost; nothing is kept for reuse.");
    conn.drop_lost_session();
  } else if (conn.get_state() == CS_CONNECTED) {
    LOG("Changing connection state to CS_DISCONNECT_REQUESTED.");
    conn.set_state(CS_DISCONNECT_REQUESTED);
  }
  return SQL_SUCCESS;
}

}  // namespace zodbc
