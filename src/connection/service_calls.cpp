// The connection's side of the HTTP transport: one libcurl handle per connection, set up from
// the connection's settings, and the resource URLs of the service.

#include "connection/connection.h"
#include "connection/connection_settings.h"
#include "driver/log.h"

namespace zodbc {

// Copies the connection's current settings into a TransportSettings and hands them to the
// transport. The transport object is created on the first call and kept through cleanup_curl, so a
// later reconnect sets up the same object again. connect() treats a nonzero result as failure.
int Connection::init_curl() {
  TransportSettings settings;
  settings.trace_libcurl = trace_libcurl;
  settings.ssl_verify_server = ssl_verify_server;
  settings.use_ssl = use_ssl;
  settings.ssl_version = ssl_version;
  settings.proxy_host = proxy_host;
  settings.proxy_port = proxy_port;
  settings.proxy_type = proxy_type;
  settings.connect_timeout = connect_timeout;
  if (!transport) transport = std::make_unique<HttpTransport>();
  return transport->init_curl(settings);
}

void Connection::cleanup_curl() {
  if (transport) transport->cleanup_curl();
}

// False until init_curl has created a transport; open_db_session and do_http test it before they
// send anything.
bool Connection::has_curl_handle() const { return transport && transport->has_handle(); }

// The values to mask in log text as they stand now; a login or logout changes the list, so callers
// fetch it anew.
std::vector<std::string> Connection::secrets() const {
  std::vector<std::string> out;
  if (!password.empty()) out.push_back(password);
  if (!access_token.empty()) out.push_back(access_token);
  return out;
}

// Only a login through the gateway goes to oauth_url; other resources, and a login that bypasses
// the gateway, are appended to the base URL.
std::string Connection::get_url_for_service(const std::string &resource) {
  std::string url = (!bypass_api_gateway && resource == "authentication")
                        ? oauth_url
                        : get_kyvo_base_url() + resource;
  // A logout URL contains the session token ("sessions/" plus the token), so the URL is masked
  // before it is logged.
  if (Logger::singleton().would_log(LL_INFO)) {
    LOG("Service URL: %s", mask_secrets(url, secrets()).c_str());
  }
  return url;
}

SQLRETURN Connection::invoke_service(const std::string &resource, HTTPMethod method,
                                     HTTPRequestResponse &exchange, ODBCErrorContext *ctx,
                                     int max_attempts) {
  return do_http(get_url_for_service(resource), method, exchange, ctx, max_attempts);
}

SQLRETURN Connection::do_http(const std::string &url, HTTPMethod method,
                              HTTPRequestResponse &exchange, ODBCErrorContext *ctx,
                              int max_attempts) {
  // Without a context from the caller, errors are recorded on the connection itself.
  ODBCErrorContext &target = ctx ? *ctx : *this;
  if (!has_curl_handle()) {
    LOG_ERROR("Couldn't initialize CURL handle!");
    target.add_error(ERR_COMM_LINK_FAILURE, "CURL initialization failure");
    return SQL_ERROR;
  }
  // The token and credentials may have changed since the last request (login, reuse).
  transport->set_bearer_token(access_token);
  transport->set_connect_timeout(connect_timeout);
  transport->set_secrets(secrets());
  return transport->do_http(url, method, exchange, target, max_attempts);
}

}  // namespace zodbc
