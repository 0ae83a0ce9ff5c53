// The connection's side of the HTTP transport: one libcurl handle per connection, set up from
// the connection's settings, and the resource URLs of the service.

#include "connection/connection.h"
#include "connection/connection_settings.h"
#include "driver/log.h"

namespace zodbc {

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

bool Connection::has_curl_handle() const {
  return transport && transport->has_handle();
}

std::vector<std::string> Connection::secrets() const {
  std::vector<std::string> out;
  if (!password.empty()) out.push_back(password);
  if (!access_token.empty()) out.push_back(access_token);
  return out;
}

std::string Connection::get_url_for_service(const std::string &resource) {
  std::string url = (!bypass_api_gateway && resource == "authentication")
                        ? oauth_url
                        : get_kyvo_base_url() + resource;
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
  ODBCErrorContext &target = ctx ? *ctx : *this;
  if (!has_curl_handle()) {
    LOG_ERROR("Couldn't initialize CURL handle!");
    target.add_error(ERR_COMM_LINK_FAILURE, "CURL initialization failure");
    return SQL_ERROR;
  }
  flush_releases();
  prepare_transport();
  return transport->do_http(url, method, exchange, target, max_attempts);
}

void Connection::prepare_transport() {
  // The token and credentials may have changed since the last request (login, reuse).
  transport->set_bearer_token(access_token);
  transport->set_connect_timeout(connect_timeout);
  transport->set_secrets(secrets());
}

void Connection::flush_releases() {
  if (releases.empty() || !has_curl_handle()) return;
  releases.flush([this](const std::string &resource) {
    HTTPRequestResponse exchange;  // no abort check: a cancel never stops a release
    ODBCErrorContext scratch;      // the failure belongs to no call of the application
    prepare_transport();
    SQLRETURN rc =
        transport->do_http(get_url_for_service(resource), HTTP_DELETE, exchange, scratch, 1);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return DeferredReleases::Outcome::kDone;
    // 404: the service has no such resource; 401: it no longer knows the session, and with it
    // the resource (a restarted service). Either way nothing is left to release.
    if (exchange.status_code == 404 || exchange.status_code == 401) {
      LOG_WARN("%s is already gone on the service (HTTP status %ld); forgetting it",
               resource.c_str(), static_cast<long>(exchange.status_code));
      return DeferredReleases::Outcome::kDone;
    }
    LOG_WARN("Couldn't release %s on the service (HTTP status %ld)%s%s", resource.c_str(),
             static_cast<long>(exchange.status_code), scratch.has_errors() ? ": " : "",
             scratch.has_errors() ? scratch.get_error_detail(0).c_str() : "");
    return DeferredReleases::Outcome::kRetry;
  });
}

}  // namespace zodbc
