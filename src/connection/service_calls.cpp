// The connection's side of the HTTP transport: one libcurl handle per connection, set up from
// the connection's settings, and the resource URLs of the service.

#include <algorithm>
#include <charconv>

#include "connection/connection.h"
#include "connection/connection_settings.h"
#include "connection/secret_mask.h"
#include "driver/log.h"
#include "statement/statement.h"

namespace zodbc {

namespace {

// A prepared statement of a session the service forgot, found out before or by its request.
void add_forgotten_statement_error(ODBCErrorContext &ctx) {
  ctx.add_error(ERR_COMM_LINK_FAILURE,
                "The service does not know this prepared statement: it belonged to a session the "
                "service forgot (expired or restarted) and the driver has logged in again since; "
                "prepare the statement again");
}

}  // namespace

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
  settings.ssl_ca_file = ssl_ca_file;
  settings.ssl_ca_path = ssl_ca_path;
  settings.stall_timeout = stall_timeout;
  settings.exchange_timeout = exchange_timeout;
  releases.configure(settings);
  read_ahead.configure(settings);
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
  // Not the password: it goes only into the login body, whose "password" member is masked by
  // name, and a copy in every transport and sender would only be more copies to lose.
  std::vector<std::string> out;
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
  ODBCErrorContext &target = ctx ? *ctx : *this;
  if (!has_curl_handle()) {
    LOG_ERROR("Couldn't initialize CURL handle!");
    target.add_error(ERR_COMM_LINK_FAILURE, "CURL initialization failure");
    return SQL_ERROR;
  }
  if (session_lost && method != HTTP_DELETE) {
    target.add_error(ERR_COMM_LINK_FAILURE,
                     "The service no longer knows this connection's session (it expired or the "
                     "service restarted): disconnect and connect again");
    return SQL_ERROR;
  }
  // What is queued rides on this request when the service takes releases that way; else it
  // goes out on the sender beside this exchange, and a queue that fell far behind is waited for.
  exchange.releases = releases.take_riding(url);
  if (!exchange.releases.empty() && Logger::singleton().would_log(LL_INFO)) {
    LOG("%zu queued releases ride on this request, from %s", exchange.releases.size(),
        exchange.releases.front().c_str());
  }
  const std::size_t releases_on_their_way = releases.size() - exchange.releases.size();
  if (exchange.releases.empty()) {
    if (releases_on_their_way > kReleasesBehindLimit) {
      releases.wait_idle();
    } else {
      releases.exchange_starting();
    }
  }
  prepare_transport();
  ODBCErrorContext first_try;
  SQLRETURN rc = transport->do_http(url, method, exchange, first_try, max_attempts);
  settle_riding_releases(exchange);
  if (exchange.status_code != -1 && releases.unanswering()) releases.answered();
  // 429 to a request of this session while releases are still on their way: the service's
  // cursor or prepared-statement limit counts what the application has already let go. Once
  // they are sent, the refused request is made again.
  // The prepared statements kept for reuse count too: they are given back first.
  if (rc == SQL_ERROR && exchange.status_code == 429 && exchange.kind != ExchangeKind::kLogin &&
      method == HTTP_POST) {
    const std::size_t given_back = release_kept_prepared();
    if (releases_on_their_way > 0 || releases.size() > 0 || given_back > 0) {
      LOG("The service refused a request for its limit while releases were on their way; "
          "repeating it after them.");
      releases.wait_idle();
      exchange.clear(false);
      first_try = ODBCErrorContext();
      rc = transport->do_http(url, method, exchange, first_try, max_attempts);
    }
  }
  // 401 for the session this connection holds: the service forgot it (idle expiry, restart).
  // A release has nothing to repeat; the caller deals with its answer.
  const bool forgotten = rc == SQL_ERROR && exchange.status_code == 401 && is_connected() &&
                         !access_token.empty() && exchange.kind != ExchangeKind::kLogin &&
                         method != HTTP_DELETE;
  if (!forgotten) {
    if (manual_transaction_open && exchange.kind == ExchangeKind::kStatement) {
      manual_transaction_used = true;
    }
    if (rc == SQL_ERROR && exchange.status_code == 404 && session_renewed &&
        method != HTTP_DELETE && url.find("/zdbc/prepared/") != std::string::npos) {
      add_forgotten_statement_error(target);
    }
    target.append_errors(first_try);
    return rc;
  }
  return renew_session_and_repeat(url, method, exchange, target, max_attempts, first_try);
}

void Connection::prepare_transport() {
  if (connect_timeout != published_connect_timeout && is_connected()) publish_session();
  // The token and credentials may have changed since the last request (login, reuse).
  transport->set_bearer_token(access_token);
  transport->set_connect_timeout(connect_timeout);
  transport->set_stall_timeout(stall_timeout);
  transport->set_exchange_timeout(exchange_timeout);
  transport->set_secrets(secrets());
}

void Connection::settle_riding_releases(HTTPRequestResponse &exchange) {
  if (exchange.releases.empty()) return;
  std::size_t acknowledged = 0;
  bool understood = false;
  const std::vector<std::string> said = find_header(exchange, "Kyvo-Released");
  if (!said.empty()) {
    const std::string &v = said.front();
    const auto end = v.data() + v.size();
    const auto parsed = std::from_chars(v.data(), end, acknowledged);
    understood = parsed.ec == std::errc() && parsed.ptr == end;
    if (!understood) acknowledged = 0;
  }
  // A 2xx answer comes from what served the request; without the count, the header did not
  // reach the service or the answer does not come from it (a proxy, a replay).
  const bool answered_without_ack =
      !understood && exchange.status_code >= 200 && exchange.status_code < 300;
  if (acknowledged < exchange.releases.size()) {
    LOG("The service took %zu of the %zu releases sent with the request; the rest go apart",
        std::min(acknowledged, exchange.releases.size()), exchange.releases.size());
  }
  releases.rode(acknowledged, answered_without_ack);
  exchange.releases.clear();  // a repeat of the request carries none
}

void Connection::describe_read_ahead(const std::string &resource, PageReadAhead::Read &read) {
  read.url = get_kyvo_base_url() + resource;
  read.token = access_token;
  read.secrets = secrets();
  read.connect_timeout = connect_timeout;
  read.stall_timeout = stall_timeout;
}

void Connection::defer_release(const std::string &resource, uint64_t generation) {
  releases.add(resource, generation);
}

bool Connection::take_prepared(const std::string &sql, KeptPrepared &out) {
  return kept_prepared.take(sql, session_generation, out);
}

std::size_t Connection::release_kept_prepared() {
  const std::vector<KeptPrepared> kept = kept_prepared.take_all();
  for (const KeptPrepared &k : kept) defer_release(k.path, k.generation);
  return kept.size();
}

void Connection::keep_prepared(const std::string &sql, KeptPrepared kept) {
  if (kept.generation != session_generation || !is_connected()) {
    defer_release(kept.path, kept.generation);  // dropped by the sender with its session
    return;
  }
  for (const KeptPrepared &old : kept_prepared.keep(sql, std::move(kept), session_generation)) {
    defer_release(old.path, old.generation);
  }
}

void Connection::publish_session() {
  ReleaseSender::Session session;
  session.generation = session_generation;
  session.base_url = get_kyvo_base_url();
  session.token = access_token;
  session.secrets = secrets();
  session.connect_timeout = connect_timeout;
  session.stall_timeout = stall_timeout;
  session.takes_release_header = service_takes_release_header;
  published_connect_timeout = connect_timeout;
  releases.set_session(std::move(session));
}

bool Connection::check_session_generation(uint64_t generation, ODBCErrorContext &ctx) const {
  if (generation == session_generation) return true;
  add_forgotten_statement_error(ctx);
  return false;
}

void Connection::flush_releases() {
  // Nothing else goes over the connection's own handle now: it is already connected, where the
  // sender might first have to connect.
  if (!has_curl_handle()) {
    releases.wait_idle();
    return;
  }
  releases.send_queued_through(*transport);
}

SQLRETURN Connection::renew_session_and_repeat(const std::string &url, HTTPMethod method,
                                               HTTPRequestResponse &exchange,
                                               ODBCErrorContext &target, int max_attempts,
                                               const ODBCErrorContext &first_try) {
  if (!renewing_session && may_log_in_again(url, exchange)) {
    renewing_session = true;  // what the renewal itself sends is never renewed again
    struct Done {
      bool &flag;
      ~Done() { flag = false; }
    } done{renewing_session};
    LOG_WARN("The service no longer knows the session; logging in again once.");
    ODBCErrorContext login_records;
    const std::string user = username;  // a copy: the login rewrites the field
    SQLRETURN login_rc = log_in(user, password, login_records);
    if (login_rc == SQL_SUCCESS || login_rc == SQL_SUCCESS_WITH_INFO) {
      session_renewed = true;
      transport->set_bearer_token(access_token);
      transport->set_secrets(secrets());
      // The forgotten transaction held no work: the new session gets one of its own.
      if (manual_transaction_open) {
        manual_transaction_open = false;
        SQLRETURN begin_rc = begin_manual_transaction();
        if (begin_rc != SQL_SUCCESS && begin_rc != SQL_SUCCESS_WITH_INFO) {
          session_lost = true;
          target.add_error(ERR_COMM_LINK_FAILURE,
                           "The service no longer knows this connection's session (it expired "
                           "or the service restarted) and beginning a transaction in a new one "
                           "failed: disconnect and connect again");
          target.append_errors(first_try);
          return SQL_ERROR;
        }
        manual_transaction_used = true;  // the repeated request runs inside it
      }
      LOG("Logged in again; repeating the request.");
      return transport->do_http(url, method, exchange, target, max_attempts);
    }
    LOG_ERROR("Logging in again failed.");
    session_lost = true;
    target.add_error(ERR_COMM_LINK_FAILURE,
                     "The service no longer knows this connection's session (it expired or the "
                     "service restarted) and logging in again failed: disconnect and connect "
                     "again");
    target.append_errors(login_records);
    target.append_errors(first_try);
    return SQL_ERROR;
  }
  session_lost = true;
  LOG_ERROR("The service no longer knows the session, and its cursors or transaction are lost.");
  target.add_error(ERR_COMM_LINK_FAILURE,
                   "The service no longer knows this connection's session (it expired or the "
                   "service restarted), and with it the open cursors or transaction: disconnect "
                   "and connect again");
  target.append_errors(first_try);
  return SQL_ERROR;
}

bool Connection::may_log_in_again(const std::string &url, const HTTPRequestResponse &exchange) {
  // Uncommitted work of a manual transaction went with the session: never hide that.
  if (manual_transaction_open && manual_transaction_used) return false;
  // A request for a prepared statement or cursor of the old session would only meet a 404,
  // unless its caller prepares the text again when it does.
  if (url.find("/zdbc/prepared/") != std::string::npos && !exchange.redone_on_not_found) {
    return false;
  }
  ReadLockGuard lock(statements_lock);
  for (const auto &stmt : statements) {
    if (stmt->has_open_cursor()) return false;
  }
  return true;
}

void Connection::drop_lost_session() {
  ++session_generation;
  releases.end_session();  // what is queued went with the session
  session_renewed = false;
  access_token.clear();
  session_url.clear();
  session_lost = false;
  manual_transaction_open = false;
  state = CS_DISCONNECTED;
}

}  // namespace zodbc
