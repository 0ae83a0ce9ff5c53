// Login, logout and session reuse.

#include <cstdio>
#include <string_view>

#include "connection/connection.h"
#include "connection/connection_settings.h"
#include "connection/secret_mask.h"
#include "connection/service_values.h"
#include "connection/transport_failures.h"
#include "driver/log.h"
#include "util/json_util.h"
#include "util/wipe.h"
#include "util/zassert.h"

namespace zodbc {

namespace {
constexpr int kLoginAttempts = 5;
// The size includes the terminating zero, so a session URL of 199 characters still fits and one of
// 200 fails the login.
constexpr size_t kSessionUrlBufferSize = 200;

// Appends text as a JSON string.
void append_json_string(std::string &out, const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, a UTF-8 byte of 0x80 or above would be negative and pass for a control
    // character; as unsigned it is copied unchanged.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
}

// {"password":...,"username":...} built in one buffer reserved large enough for the worst case,
// so that no reallocation leaves a piece of the password in freed memory.
void login_body(const std::string &user, const std::string &pass, std::string &out) {
  wipe(out);
  // A control character grows from one byte to six, hence the factor; the fixed text with its four
  // quotes takes 29 bytes, within the 32.
  out.reserve(32 + 6 * (user.size() + pass.size()));
  out += "{\"password\":";
  append_json_string(out, pass);
  out += ",\"username\":";
  append_json_string(out, user);
  out += '}';
}

}  // namespace

// Either revives a session whose disconnect was only requested, or logs in anew. Both ways apply
// the settings first and end by opening the manual transaction that autocommit off calls for. The
// new credentials stay in locals until then, because the members still describe the held session
// and are needed for the comparison.
SQLRETURN Connection::connect(ConfigMap &config, bool read_profile) {
  if (read_profile) {
    SQLRETURN rc = read_connection_config(config);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  }
  const std::string new_dsn = get_config_attr_value(config, "DSN", "");
  const std::string new_user = get_config_attr_value(config, "UID", "");
  std::string new_password = get_config_attr_value(config, "PWD", "");
  WipeOnExit forget_password(new_password);

  if (state == CS_CONNECTED) {
    // The Driver Manager refuses to connect a connected handle.
    LOG_ERROR("connect() called on a connection that is already connected!");
    add_error(ERR_CONNECTION_IN_USE);
    return SQL_ERROR;
  }

  bool reuse = false;
  if (state == CS_DISCONNECT_REQUESTED) {
    if (new_dsn == dsn && new_user == username && new_password == password) {
      LOG("Connection credentials haven't changed, reusing session.");
      reuse = true;
    } else {
      // The old session is logged out before apply_connection_config takes in the new settings,
      // since the logout builds its request from the server and token members of the old one. It
      // also needs the curl handle, so the cleanup comes second.
      close_db_session();
      cleanup_curl();
      state = CS_DISCONNECTED;
    }
  }

  SQLRETURN rc = apply_connection_config(config);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  if (reuse) {
    // No login request is sent on this path: the token held from before stays in use.
    state = CS_CONNECTED;
    publish_session();  // the URL settings apply again on every connect
    return open_manual_transaction_if_needed(rc);
  }

  if (init_curl() != 0) {
    add_error(ERR_UNABLE_TO_CONNECT,
              "Couldn't set up the HTTP client for this connection; the driver log names the "
              "setting at fault");
    return SQL_ERROR;
  }
  return open_manual_transaction_if_needed(open_db_session(new_user, new_password));
}

// A failed connect, or one with autocommit on, passes through unchanged. Otherwise a failed begin
// decides the result, and a warning from the connect survives a begin that succeeds:
// SQL_SUCCESS_WITH_INFO followed by SQL_SUCCESS gives SQL_SUCCESS_WITH_INFO.
SQLRETURN Connection::open_manual_transaction_if_needed(SQLRETURN connect_rc) {
  if ((connect_rc != SQL_SUCCESS && connect_rc != SQL_SUCCESS_WITH_INFO) ||
      autocommit != SQL_AUTOCOMMIT_OFF) {
    return connect_rc;
  }
  SQLRETURN rc = begin_manual_transaction();
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  return connect_rc == SQL_SUCCESS_WITH_INFO ? connect_rc : rc;
}

SQLRETURN Connection::open_db_session(const std::string &user, const std::string &pass) {
  session_renewed = false;
  return log_in(user, pass, *this);
}

// Sends the credentials, checks the answer and only then takes over the token and marks the
// connection connected. Errors go to diag, which is the connection itself when open_db_session
// calls. The curl handle must exist already; connect() sets it up through init_curl.
SQLRETURN Connection::log_in(const std::string &user, const std::string &pass,
                             ODBCErrorContext &diag) {
  if (!has_curl_handle()) {
    LOG_ERROR("Couldn't initialize CURL handle!");
    diag.add_error(ERR_COMM_LINK_FAILURE, "CURL initialization failure");
    return SQL_ERROR;
  }
  HTTPRequestResponse exchange;
  login_body(user, pass, exchange.request_body);
  WipeOnExit forget_body(exchange.request_body);
  exchange.timeout = login_timeout;
  exchange.kind = ExchangeKind::kLogin;
  exchange.response_limit = HttpTransport::kLoginResponseLimit;
  // A login carries no token: a renewal's forgotten one would only tell the service (or whoever
  // reads its log) an old credential.
  access_token.clear();
  // Transport records are collected apart so that a refusal of the credentials can be put before
  // them; an application that reads only the first record then sees the real cause.
  ODBCErrorContext transport_records;
  SQLRETURN rc =
      invoke_service("authentication", HTTP_POST, exchange, &transport_records, kLoginAttempts);
  // The body holds the password and is not needed once the attempts are over, so it goes before
  // the answer is examined; the guard above covers an exception thrown by the request.
  wipe(exchange.request_body);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    LOG_ERROR("Authentication failed.");
    if (exchange.status_code == 401 || exchange.status_code == 403) {
      diag.add_error(ERR_INVALID_AUTHORIZATION,
                     "The service refused the credentials of user \"%s\" (HTTP %ld): check the "
                     "user name (UID) and the password (PWD)",
                     user.c_str(), static_cast<long>(exchange.status_code));
    }
    diag.append_errors(transport_records);
    diag.add_error(ERR_UNABLE_TO_CONNECT, "Authentication failed");
    return SQL_ERROR;
  }
  diag.append_errors(transport_records);

  // With the gateway bypassed the service creates a session and names it in a Location header
  // (201); the gateway answers 200 with a JSON document that holds the token.
  const long expected = bypass_api_gateway ? 201 : 200;
  if (exchange.status_code != expected) {
    const long got = static_cast<long>(exchange.status_code);
    LOG_ERROR("Expected HTTP status %ld \"%s\", but got %ld \"%s\" instead.", expected,
              http_status_name(expected), got, http_status_name(got));
    diag.add_error(ERR_UNABLE_TO_CONNECT,
                   "Expected HTTP status %ld \"%s\" to the login, but got %ld \"%s\" instead.",
                   expected, http_status_name(expected), got, http_status_name(got));
    return SQL_ERROR;
  }

  const std::vector<std::string> announced = find_header(exchange, "Kyvo-Release-Header");
  // Set anew at each login, so a service that stops sending the header, or sends another value
  // than "1", turns this off again.
  service_takes_release_header = !announced.empty() && announced.front() == "1";

  std::string session_path;
  std::string token;
  if (!bypass_api_gateway) {
    Json::Value doc;
    std::string parse_errors;
    const LargeText &answer = exchange.response_data;
    if (!parse_json(answer.data(), answer.data() + answer.size(), doc, &parse_errors)) {
      LOG_ERROR("Couldn't parse response JSON.  Details:\n%s", parse_errors.c_str());
      diag.add_error(ERR_COMM_LINK_FAILURE, "Server response wasn't properly formatted JSON");
      return SQL_ERROR;
    }
    static constexpr std::string_view kTokenMember = "access_token";
    // The lookup is made only on an object, because JsonCpp's find rejects other kinds of value
    // such as an array or a string.
    const Json::Value *found =
        doc.isObject() ? doc.find(kTokenMember.data(), kTokenMember.data() + kTokenMember.size())
                       : nullptr;
    if (found == nullptr || !found->isString() || found->asString().empty()) {
      LOG_ERROR("Login response carries no access token.");
      diag.add_error(ERR_COMM_LINK_FAILURE, "Server response wasn't properly formatted JSON");
      return SQL_ERROR;
    }
    token = found->asString();
    std::vector<std::string> hide = {token, pass};
    // The level is tested first so that the document is formatted and masked only when the trace
    // is written.
    if (Logger::singleton().would_log(LL_TRACE)) {
      TRACE("Parsed JSON data:\n%s", mask_secrets(to_pretty_json(doc), hide).c_str());
    }
    std::vector<std::string> hints = find_header(exchange, "Zorvel-Apigw-PreferredApiEntry");
    if (!hints.empty() && !hints.front().empty()) {
      const std::string &hint = hints.front();
      LOG("Hint from gateway: %s", hint.c_str());
      // The hint becomes the start of every later URL: a scheme, a host name, an address or
      // [v6] and a port, nothing that could start a path, a query or another header.
      EntryHint entry;
      if (!parse_entry_hint(hint, entry)) {
        LOG_ERROR("The gateway's preferred entry is no host name; refusing the login.");
        diag.add_error(ERR_UNABLE_TO_CONNECT,
                       "The gateway's login answer names a preferred entry that is not a host "
                       "name; nothing more was sent");
        return SQL_ERROR;
      }
      // The token must not leave TLS because the answer says so.
      if (use_ssl && entry.scheme == "http") {
        LOG_ERROR("The gateway's preferred entry is plain HTTP while UseSSL is on; refusing.");
        diag.add_error(ERR_UNABLE_TO_CONNECT,
                       "The gateway's login answer names a preferred entry over plain HTTP "
                       "while UseSSL is on; nothing more was sent");
        return SQL_ERROR;
      }
      server_name = entry.host;
      if (entry.port != 0) server_port = entry.port;
      if (!entry.scheme.empty()) use_ssl = entry.scheme == "https";
    } else {
      LOG("Hint from gateway: %s", "null");
    }
  } else {
    std::vector<std::string> locations = find_header(exchange, "Location");
    if (locations.size() != 1) {
      LOG_ERROR("Login response has %u Location headers; exactly one was expected.",
                static_cast<unsigned>(locations.size()));
      diag.add_error(ERR_UNABLE_TO_CONNECT,
                     "Login response must name the new session in exactly one Location header "
                     "(got %u)",
                     static_cast<unsigned>(locations.size()));
      return SQL_ERROR;
    }
    session_path = locations.front();
    size_t slash = session_path.rfind('/');
    if (slash == std::string::npos) {
      LOG_ERROR("Unable to parse session path %s", kSecretMask);
      diag.add_error(ERR_UNABLE_TO_CONNECT, "Unable to parse session path %s", kSecretMask);
      return SQL_ERROR;
    }
    // The path "/x/sessions/ab12" yields the id "ab12". A path that ends in a slash yields an
    // empty id, which the check below refuses.
    token = session_path.substr(slash + 1);
    if (!is_visible_ascii(session_path) || !is_path_segment_id(token)) {
      LOG_ERROR("The session's Location holds characters a session path cannot have.");
      diag.add_error(ERR_UNABLE_TO_CONNECT,
                     "The service's login answer names the session with characters a session "
                     "path cannot have (control characters, spaces or other than letters, "
                     "digits and -._~ in the id); nothing more was sent");
      return SQL_ERROR;
    }
    if (Logger::singleton().would_log(LL_TRACE)) {
      TRACE("Session path is %s", mask_secrets(session_path, {token}).c_str());
    }
  }
  // The token goes into the Authorization header of every later request (and, with the
  // gateway bypassed, into the logout URL).
  if (!is_bearer_token(token) || (bypass_api_gateway && !is_path_segment_id(token))) {
    LOG_ERROR("The access token holds characters a bearer token cannot have.");
    diag.add_error(ERR_UNABLE_TO_CONNECT,
                   "The service's login answer holds an access token with characters a bearer "
                   "token cannot have (control characters, spaces, ...); nothing more was sent");
    return SQL_ERROR;
  }
  access_token = token;

  char url[kSessionUrlBufferSize];
  int needed = snprintf(url, sizeof(url), "%s://%s:%d%s", "http", server_name.c_str(), server_port,
                        session_path.c_str());
  // snprintf returns the length it needed without the terminating zero, so a result equal to the
  // buffer size already means a cut URL.
  if (needed < 0 || static_cast<size_t>(needed) >= sizeof(url)) {
    LOG_ERROR("Session URL required %d bytes, but buffer is only %d bytes; truncation occurred.",
              needed + 1, static_cast<int>(sizeof(url)));
    diag.add_error(ERR_UNABLE_TO_CONNECT, "Session URL was too long for buffer");
    return SQL_ERROR;
  }
  session_url = url;
  username = user;
  // When pass is a reference to the member itself, wiping the member would destroy the text before
  // it could be copied.
  if (&pass != &password) {  // a renewal logs in with the password held
    wipe(password);
    password = pass;
  }
  session_lost = false;
  state = CS_CONNECTED;
  // Releases still queued for an earlier session are dropped, never sent with this token.
  ++session_generation;
  // Comes after the token, URL, user and state are set, so that what is published belongs to the
  // new session.
  publish_session();
  LOG("Established new KYVO session ID:  %s", kSecretMask);
  // Failed attempts before the successful one leave their records as warnings.
  return diag.has_errors() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The statement set must be empty on entry. A logout request that fails is only logged: the local
// session data is cleared and SQL_SUCCESS returned all the same.
SQLRETURN Connection::close_db_session() {
  {
    // The inner block lets go of the lock before the requests below, which may take long.
    ReadLockGuard lock(statements_lock);
    ZASSERT(statements.empty());
  }
  // Every release of the session goes before the logout; what could not be released ends
  // with the session.
  flush_releases();
  releases.end_session();
  releases.stop();
  kept_prepared.clear();  // the logout ends them with the session
  ++session_generation;
  HTTPRequestResponse exchange;
  // Even after a release the service left unanswered: ending the session ends whatever it still
  // runs there (a cursor's statement), where waiting for it to expire would leave it running.
  if (releases.unanswering()) {
    LOG_WARN("The service did not answer the last release; logging out all the same.");
  }
  if (!bypass_api_gateway) {
    std::string base = build_server_base_url(use_ssl, server_name, server_port);
    std::string url = build_oauth_token_delete_url(base, access_token, client_id);
    // Logout gets a single attempt, unlike the login, and no place for error records, so an
    // unreachable service does not hold up the disconnect with retries.
    SQLRETURN rc = do_http(url, HTTP_DELETE, exchange, nullptr, 1);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      LOG_WARN("Couldn't delete OAuth token at logout, oh well.");
    }
  } else {
    SQLRETURN rc = invoke_service("sessions/" + access_token, HTTP_DELETE, exchange, nullptr, 1);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      LOG_WARN("Couldn't terminate KYVO session.  (It will expire on its own.)");
    }
  }
  state = CS_DISCONNECTED;
  manual_transaction_open = false;
  // Both logout requests above carry the token in their URL, so it can be wiped only now.
  wipe(access_token);
  session_url.clear();
  dsn.clear();
  username.clear();
  wipe(password);
  return SQL_SUCCESS;
}

}  // namespace zodbc
