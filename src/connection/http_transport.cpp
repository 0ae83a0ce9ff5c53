#include "connection/http_transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "connection/curl_library.h"
#include "connection/secret_mask.h"
#include "connection/service_values.h"
#include "connection/transport_failures.h"
#include "driver/log.h"
#include "util/utf_strings.h"
#include "util/zassert.h"

namespace zodbc {

// ---- HTTPRequestResponse ----

void HTTPRequestResponse::clear(bool clear_request) {
  if (clear_request) request_body.clear();
  status_code = -1;
  content_type.clear();
  response_headers.clear();
  response_header_mmap.clear();
  response_data.clear();  // keeps its capacity for the next attempt or page
  timed_out = false;
  over_limit = false;
  stalled = false;
  bytes_received = 0;
  stall_origin_ms = 0;
  sample_count = 0;
  deadline_passed = false;
  cancel_seen_ms = 0;
  cancelled_late = false;
  total_time = 0;
  num_connects = 0;
  num_redirects = 0;
}

// Called once per do_http, ahead of the first attempt and not for each one; that is what makes the
// time limit cover the retries and the pauses between them.
void HTTPRequestResponse::set_start_time() {
  start_time = time(nullptr);
}

// Counts whole seconds of wall-clock time: a request started at 100.9 is already one second old at
// 101.0. The early return also keeps a negative difference from becoming a huge unsigned number,
// which would look like a time-out.
uint32_t HTTPRequestResponse::get_elapsed_time() const {
  time_t now = time(nullptr);
  if (now <= start_time) return 0;  // the clock was set back
  return static_cast<uint32_t>(now - start_time);
}

bool HTTPRequestResponse::operation_timed_out(uint32_t extra_seconds) const {
  if (timeout == 0) return false;
  // Added in 64 bits so that the sum cannot wrap. The limit itself is still allowed: with timeout
  // 30, 30 elapsed seconds are not a time-out and 31 are; 26 elapsed plus a pause of 5 is.
  return static_cast<uint64_t>(get_elapsed_time()) + extra_seconds > timeout;
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// [begin, end) without the blanks at both ends.
std::string trimmed(const char *begin, const char *end) {
  while (begin < end && is_blank(*begin)) ++begin;
  while (end > begin && is_blank(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace

std::vector<std::string> find_header(const HTTPRequestResponse &exchange, const std::string &name) {
  std::vector<std::string> values;
  for (const auto &entry : exchange.response_header_mmap) {
    if (ascii_iequals(entry.first.data(), entry.first.size(), name.data(), name.size())) {
      values.push_back(entry.second);
    }
  }
  return values;
}

// ---- HttpTransport ----

namespace {

// curl_global_init is not thread-safe and must run once before any other libcurl call; the
// driver may be loaded by a multi-threaded application that connects from several threads.
bool ensure_curl_global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  // Threads that arrive during the first call wait until it has finished. A failure is remembered
  // too: later calls return false without trying again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

struct SlistDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_header(HeaderList &list, const std::string &line) {
  // libcurl copies the line, so temporaries may be passed. For a list that is not empty it returns
  // the same head, so the pointer must be released before reset; otherwise reset would free the
  // list it is about to keep.
  curl_slist *head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;  // the old list is untouched and still owned
  (void)list.release();
  list.reset(head);
  return true;
}

// What the header callback needs: the exchange to fill and the transport whose secrets mask
// the header values in the log.
struct HeaderContext {
  const HttpTransport *transport;
  HTTPRequestResponse *exchange;
};

// Detaches the per-request pointers from the handle when do_http returns, so that the handle
// never holds a freed header list or a dead exchange between requests.
class RequestOptionsGuard {
 public:
  explicit RequestOptionsGuard(CURL *handle) : handle_(handle) {}
  ~RequestOptionsGuard() {
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, nullptr);
  }
  // The destructor of a copy would detach the options while the request still needs them.
  RequestOptionsGuard(const RequestOptionsGuard &) = delete;
  RequestOptionsGuard &operator=(const RequestOptionsGuard &) = delete;

 private:
  CURL *handle_;
};

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void take_sample(HTTPRequestResponse &exchange, int64_t now) {
  HTTPRequestResponse::ByteSample &sample =
      exchange.samples[exchange.sample_count % HTTPRequestResponse::kStallSamples];
  sample.ms = now;
  sample.bytes = exchange.bytes_received;
  ++exchange.sample_count;
}

// The stall check counts from origin on, with nothing received before it.
void open_stall_window(HTTPRequestResponse &exchange, int64_t origin) {
  exchange.stall_origin_ms = origin;
  exchange.sample_count = 0;
  exchange.sample_spacing_ms = std::max<int64_t>(
      100, 1000L * exchange.stall_seconds / static_cast<int64_t>(exchange.kStallSamples - 8));
  take_sample(exchange, origin);
}

// Counts answer bytes for the stall check. The first one ends the service's thinking time:
// the stall window counts from it at the latest, and an answer limit starts.
void note_bytes(HTTPRequestResponse &exchange, size_t bytes) {
  if (exchange.bytes_received == 0 && bytes > 0) {
    const int64_t now = steady_ms();
    if (exchange.stall_seconds != 0 &&
        (exchange.stall_origin_ms == 0 || exchange.stall_origin_ms > now)) {
      open_stall_window(exchange, now);
    }
    if (exchange.answer_limit_ms != 0) {
      const int64_t deadline = now + exchange.answer_limit_ms;
      if (exchange.deadline_ms == 0 || deadline < exchange.deadline_ms)
        exchange.deadline_ms = deadline;
    }
  }
  exchange.bytes_received += bytes;
}

// True when the last stall_seconds brought fewer than kStallBytesPerSecond bytes a second. The
// window slides: bytes early in one span do not excuse silence later, and no span is longer
// than the setting (up to one sample spacing).
bool has_stalled(HTTPRequestResponse &exchange, int64_t now) {
  if (exchange.stall_seconds == 0 || exchange.stall_origin_ms == 0 ||
      now < exchange.stall_origin_ms) {
    return false;
  }
  const size_t ring = HTTPRequestResponse::kStallSamples;
  const HTTPRequestResponse::ByteSample &last =
      exchange.samples[(exchange.sample_count - 1) % ring];
  if (now - last.ms >= exchange.sample_spacing_ms) take_sample(exchange, now);
  const int64_t span_ms = 1000L * exchange.stall_seconds;
  if (now - exchange.stall_origin_ms < span_ms) return false;
  // The count at the latest sample no later than the span's start (the ring always holds one:
  // its samples cover more than a span).
  uint64_t before = 0;
  const size_t kept = std::min(exchange.sample_count, ring);
  for (size_t i = 0; i < kept; ++i) {
    const HTTPRequestResponse::ByteSample &sample =
        exchange.samples[(exchange.sample_count - 1 - i) % ring];
    if (sample.ms <= now - span_ms) {
      before = sample.bytes;
      break;
    }
  }
  const uint64_t floor =
      static_cast<uint64_t>(exchange.stall_seconds) * HttpTransport::kStallBytesPerSecond;
  return exchange.bytes_received - before < floor;
}

size_t limit_of(const HTTPRequestResponse &exchange) {
  return exchange.response_limit != 0 ? exchange.response_limit
                                      : HttpTransport::kDefaultResponseLimit;
}

// For log lines only: it fits the %08lx format, and where long has 32 bits the upper half of a
// 64-bit address is dropped.
unsigned long ptr_value(const void *p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

// Replaces the whole list, so a caller has to pass every value that is still secret, not just a
// new one.
void HttpTransport::set_secrets(std::vector<std::string> secrets) {
  secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
  secrets_ = std::move(secrets);
}

// The bearer token is added at each call, so a token changed by set_bearer_token is masked at once
// without another set_secrets.
std::string HttpTransport::mask(const std::string &text) const {
  if (bearer_token_.empty()) return mask_secrets(text, secrets_);
  std::vector<std::string> all = secrets_;
  all.push_back(bearer_token_);
  return mask_secrets(text, all);
}

void HttpTransport::cleanup_curl() {
  curl_.reset();
  multi_.reset();  // and the connection it kept
}

namespace {

// What every handle of the driver has: no signals (alarm-based DNS time-outs would hit a
// multi-threaded application), HTTP(S) only, no redirects (one would carry the bearer token to
// whatever host the Location names), large reads, the callbacks and Nagle off.
bool set_base_options(CURL *h, char *error_buffer) {
  error_buffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    LOG_ERROR("Couldn't restrict libcurl to the http and https protocols.");
    return false;
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, HttpTransport::kReceiveBufferSize);
  curl_easy_setopt(h, CURLOPT_USERAGENT, HttpTransport::kUserAgent);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpTransport::header_callback);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpTransport::write_callback);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpTransport::progress_callback);
  // Replies are small and prompt: without this a reply could wait for the ACK of the
  // previous segment (Nagle against delayed ACK).
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  return true;
}

void set_trace_options(CURL *h, const TransportSettings &settings, HttpTransport *transport) {
  if (!settings.trace_libcurl) return;
  LOG("Logging low-level libcurl operations.");
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &HttpTransport::debug_callback);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, transport);
}

// Certificate checks and the TLS version.
bool set_tls_options(CURL *h, const TransportSettings &settings, char *error_buffer) {
  const long verify = settings.ssl_verify_server ? 1L : 0L;
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L * verify);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify);
  if (!settings.use_ssl) return true;
  if (!settings.ssl_verify_server)
    LOG_WARN("SSLVerifyServer is off: the server's certificate and host name are not checked.");

  error_buffer[0] = '\0';
  LOG("UseSSL = %s, SSLVersion = %s", settings.use_ssl ? "true" : "false",
      settings.ssl_version.c_str());
  static const struct {
    const char *name;
    long value;
  } kVersions[] = {{"tls1.3", CURL_SSLVERSION_TLSv1_3}, {"tls1.2", CURL_SSLVERSION_TLSv1_2},
                   {"tls1.1", CURL_SSLVERSION_TLSv1_1}, {"tls1.0", CURL_SSLVERSION_TLSv1_0},
                   {"ssl3", CURL_SSLVERSION_SSLv3},     {"ssl2", CURL_SSLVERSION_SSLv2}};
  long version = -1;
  for (const auto &v : kVersions) {
    if (settings.ssl_version == v.name) version = v.value;
  }
  if (version < 0) {
    LOG_ERROR("Unrecognized SSL version \"%s\"", settings.ssl_version.c_str());
    return false;
  }
  CURLcode rc = curl_easy_setopt(h, CURLOPT_SSLVERSION, version);
  if (rc != CURLE_OK) {
    LOG_ERROR("Couldn't set SSL version to %s.\nlibcurl error code %d, reason:  %s",
              settings.ssl_version.c_str(), static_cast<int>(rc), curl_easy_strerror(rc));
    if (error_buffer[0] != '\0') LOG_ERROR("Detailed libcurl message:  %s", error_buffer);
  }
  return true;
}

// A private CA: its bundle or directory replaces the system's store for this connection.
bool set_ca_options(CURL *h, const TransportSettings &settings) {
  if (!settings.ssl_ca_file.empty() &&
      curl_easy_setopt(h, CURLOPT_CAINFO, settings.ssl_ca_file.c_str()) != CURLE_OK) {
    LOG_ERROR("Couldn't set SSLCAFile \"%s\"", settings.ssl_ca_file.c_str());
    return false;
  }
  if (!settings.ssl_ca_path.empty() &&
      curl_easy_setopt(h, CURLOPT_CAPATH, settings.ssl_ca_path.c_str()) != CURLE_OK) {
    LOG_ERROR("Couldn't set SSLCAPath \"%s\"", settings.ssl_ca_path.c_str());
    return false;
  }
  // Only what was given is trusted, not that plus the system's other store.
  if (!settings.ssl_ca_file.empty() && settings.ssl_ca_path.empty())
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  if (settings.ssl_ca_file.empty() && !settings.ssl_ca_path.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  return true;
}

bool set_proxy_options(CURL *h, const TransportSettings &settings) {
  if (settings.proxy_host.empty()) {
    // An empty text, not null: null would let libcurl take a proxy from http_proxy and the like,
    // and the driver reads no environment variables (nor should the token go to such a proxy).
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return true;
  }
  static const struct {
    const char *name;
    long value;
  } kTypes[] = {
      {"http", CURLPROXY_HTTP}, {"socks4", CURLPROXY_SOCKS4}, {"socks5", CURLPROXY_SOCKS5}};
  long type = -1;
  for (const auto &t : kTypes) {
    if (settings.proxy_type == t.name) type = t.value;
  }
  if (type < 0) {
    LOG_ERROR("Unrecognized proxy type \"%s\"", settings.proxy_type.c_str());
    return false;
  }
  curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy_host.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(settings.proxy_port));
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, type);
  return true;
}

}  // namespace

int HttpTransport::init_curl(const TransportSettings &settings) {
  TRACE("Initializing CURL \"easy\" handle.");
  // A failed set-up leaves no handle at all: a half-configured one (say, without its proxy)
  // must never carry a request.
  curl_.reset();
  if (!ensure_curl_global_init()) {
    const char *why = curl_library_error();
    LOG_ERROR("curl_global_init() failed; libcurl is unusable%s%s.", why ? ": " : "",
              why ? why : "");
    return -1;
  }
  multi_.reset();
  EasyHandle handle(curl_easy_init());
  if (!handle) return -1;
  multi_.reset(curl_multi_init());
  if (!multi_) return -1;
  CURL *h = handle.get();
  if (!set_base_options(h, error_buffer_)) return -1;
  set_trace_options(h, settings, this);
  if (!set_tls_options(h, settings, error_buffer_) || !set_ca_options(h, settings) ||
      !set_proxy_options(h, settings)) {
    return -1;
  }
  connect_timeout_ = settings.connect_timeout;
  stall_timeout_ = settings.stall_timeout;
  exchange_timeout_ = settings.exchange_timeout;
  proxy_host_ = settings.proxy_host;
  proxy_port_ = settings.proxy_port;
  curl_ = std::move(handle);
  return 0;
}

namespace {

// The time limit that bounds one exchange as a whole (see ExchangeKind) and where it comes
// from, for the record that reports it.
struct ExchangeLimit {
  enum Source { kNone, kOwnTimeout, kLoginDefault, kConnection, kRelease, kExchange };
  Source source = kNone;
  long ms = 0;
};

ExchangeLimit whole_exchange_limit(HTTPMethod method, const HTTPRequestResponse &exchange,
                                   uint32_t connection_timeout, uint32_t exchange_timeout) {
  const long connection_ms = static_cast<long>(connection_timeout) * 1000L;
  const long exchange_ms = static_cast<long>(exchange_timeout) * 1000L;
  if (method == HTTP_DELETE) {
    if (connection_ms > 0 && connection_ms < HttpTransport::kReleaseLimitMs)
      return {ExchangeLimit::kConnection, connection_ms};
    return {ExchangeLimit::kRelease, HttpTransport::kReleaseLimitMs};
  }
  if (exchange.timeout != 0)
    return {ExchangeLimit::kOwnTimeout, static_cast<long>(exchange.timeout) * 1000L};
  switch (exchange.kind) {
    case ExchangeKind::kLogin: {
      const long login_ms = static_cast<long>(HttpTransport::kLoginLimitSeconds) * 1000L;
      if (exchange_ms > 0 && exchange_ms < login_ms) return {ExchangeLimit::kExchange, exchange_ms};
      return {ExchangeLimit::kLoginDefault, login_ms};
    }
    case ExchangeKind::kStatement:
      return {};  // bounded while it runs (start_attempt)
    case ExchangeKind::kOrdinary:
      break;
  }
  if (connection_ms > 0) return {ExchangeLimit::kConnection, connection_ms};
  if (exchange_ms > 0) return {ExchangeLimit::kExchange, exchange_ms};
  return {};
}

long milliseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

}  // namespace

SQLRETURN HttpTransport::do_http(const std::string &url, HTTPMethod method,
                                 HTTPRequestResponse &exchange, ODBCErrorContext &target,
                                 int max_attempts) {
  // This request's records. When it fails, the record that says why and what to check goes
  // before them: applications that show one record show that one.
  ODBCErrorContext attempts;
  std::string cause;
  ODBCErrorIDs cause_id = ERR_COMM_LINK_FAILURE;
  SQLRETURN rc = perform(url, method, exchange, attempts, max_attempts, cause, cause_id);
  if (!cause.empty()) target.add_error(cause_id, "%s", cause.c_str());
  target.append_errors(attempts);
  if (rc == SQL_SUCCESS && target.has_errors()) rc = SQL_SUCCESS_WITH_INFO;
  return rc;
}

namespace {

bool build_request_headers(const std::string &bearer_token, HTTPMethod method,
                           const std::vector<std::string> &releases, HeaderList &headers) {
  bool ok = true;
  if (!bearer_token.empty()) ok &= append_header(headers, "Authorization: Bearer " + bearer_token);
  ok &= append_header(headers, "Accept: application/json");
  ok &= append_header(headers, "Accept-Charset: utf-8");
  if (!releases.empty()) {
    std::string line = "Kyvo-Release: ";
    for (size_t i = 0; i < releases.size(); ++i) {
      if (i) line += ", ";
      line += releases[i];
    }
    ok &= append_header(headers, line);
  }
  if (method == HTTP_POST) {
    ok &= append_header(headers, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before large bodies.
    ok &= append_header(headers, "Expect:");
  }
  return ok;
}

bool set_request_method(CURL *h, HTTPMethod method, const HTTPRequestResponse &exchange,
                        ODBCErrorContext &target) {
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  switch (method) {
    case HTTP_GET:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      return true;
    case HTTP_POST:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(exchange.request_body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, exchange.request_body.c_str());
      return true;
    case HTTP_DELETE:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
      return true;
  }
  LOG_ERROR("Unsupported HTTP method requested:  %d", static_cast<int>(method));
  target.add_error(ERR_COMM_LINK_FAILURE, "Unsupported HTTP method requested");
  return false;
}

}  // namespace

// One request's facts that its attempts share.
struct HttpTransport::RequestRun {
  const std::string &url;
  HTTPMethod method;
  int max_attempts;
  ExchangeLimit limit;
  ExchangeTarget where;
  std::chrono::steady_clock::time_point started;
  std::string &cause;
  ODBCErrorIDs &cause_id;
  int attempt = 0;
};

SQLRETURN HttpTransport::perform(const std::string &url, HTTPMethod method,
                                 HTTPRequestResponse &exchange, ODBCErrorContext &target,
                                 int max_attempts, std::string &cause, ODBCErrorIDs &cause_id) {
  if (!curl_) {
    LOG_ERROR("Couldn't initialize CURL handle!");
    target.add_error(ERR_COMM_LINK_FAILURE, "CURL initialization failure");
    return SQL_ERROR;
  }
  ZASSERT(method == HTTP_POST || exchange.request_body.empty());
  ZASSERT(max_attempts >= 1);
  if (!request_is_sendable(url, exchange.releases, target)) return SQL_ERROR;
  log_request(url, exchange);

  HeaderList headers;
  if (!build_request_headers(bearer_token_, method, exchange.releases, headers)) {
    LOG_ERROR("Couldn't build the HTTP request headers.");
    target.add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  CURL *h = curl_.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (!set_request_method(h, method, exchange, target)) return SQL_ERROR;

  RequestOptionsGuard guard(h);  // declared after the list: detaches it before it is freed
  HeaderContext header_context{this, &exchange};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_context);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_));

  RequestRun run{url,
                 method,
                 max_attempts,
                 whole_exchange_limit(method, exchange, connect_timeout_, exchange_timeout_),
                 ExchangeTarget{url, proxy_host_, proxy_port_},
                 std::chrono::steady_clock::now(),
                 cause,
                 cause_id};
  exchange.set_start_time();
  for (run.attempt = 1; run.attempt <= max_attempts; ++run.attempt) {
    if (run.attempt > 1 && !pause_before_retry(run, exchange, target)) return SQL_ERROR;
    start_attempt(run, exchange);
    const CURLcode rc = run_transfer();
    switch (judge_attempt(rc, run, exchange, target)) {
      case AttemptEnd::kAnswered:
        return target.has_errors() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
      case AttemptEnd::kFailed:
        return SQL_ERROR;
      case AttemptEnd::kRetry:
        break;
    }
  }
  return SQL_ERROR;  // not reached: every last attempt ends above
}

CURLcode HttpTransport::run_transfer() {
  CURL *h = curl_.get();
  CURLM *m = multi_.get();
  if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    int queued = 0;
    bool done = false;
    while (CURLMsg *message = curl_multi_info_read(m, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Returns early when the socket has data or a timer of libcurl's (connect or operation
    // time-out) is due.
    if (curl_multi_poll(m, nullptr, 0, kCheckIntervalMs, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(m, h);
  return result;
}

bool HttpTransport::request_is_sendable(const std::string &url,
                                        const std::vector<std::string> &releases,
                                        ODBCErrorContext &target) const {
  // What goes into the request line and the Authorization header came partly from the service
  // (ids, the token): a control character there would end the line and start another header.
  if (has_control_or_space(url)) {
    LOG_ERROR("Refusing to send a request whose URL holds spaces or control characters.");
    target.add_error(ERR_COMM_LINK_FAILURE,
                     "Refused to send a request: its URL holds characters a URL cannot carry "
                     "(spaces or control characters, from a setting or from the service)");
    return false;
  }
  for (const std::string &resource : releases) {
    if (has_control_or_space(resource) || resource.find(',') != std::string::npos) {
      LOG_ERROR(
          "Refusing to send a request: a release it carries holds characters a resource "
          "cannot.");
      target.add_error(ERR_COMM_LINK_FAILURE,
                       "Refused to send a request: a release it carries names a resource with "
                       "characters a resource cannot have (spaces, commas or control characters)");
      return false;
    }
  }
  if (!bearer_token_.empty() && !is_bearer_token(bearer_token_)) {
    LOG_ERROR("Refusing to send a request: the access token holds characters a token cannot.");
    target.add_error(ERR_COMM_LINK_FAILURE,
                     "Refused to send a request: the access token the service gave holds "
                     "characters a bearer token cannot have");
    return false;
  }
  return true;
}

void HttpTransport::log_request(const std::string &url, const HTTPRequestResponse &exchange) const {
  if (!Logger::singleton().would_log(LL_INFO)) return;
  if (!exchange.request_body.empty()) {
    LOG("do_http() to URL %s, with request body of:\n%s", mask(url).c_str(),
        mask(exchange.request_body).c_str());
  } else {
    LOG("do_http() to URL %s", mask(url).c_str());
  }
}

bool HttpTransport::pause_before_retry(const RequestRun &run, HTTPRequestResponse &exchange,
                                       ODBCErrorContext &target) {
  const uint32_t pause = 5u * static_cast<uint32_t>(run.attempt - 1);
  if (exchange.operation_timed_out(pause) ||
      (run.limit.ms > 0 && milliseconds_since(run.started) + 1000L * pause > run.limit.ms)) {
    LOG_ERROR("With retry delay, operation timeout is unavoidable.");
    target.add_error(ERR_TIMEOUT_EXPIRED, "With retry delay, operation timeout is unavoidable.");
    exchange.timed_out = true;
    return false;
  }
  TRACE("Sleeping for %d seconds before retrying.", static_cast<int>(pause));
  std::this_thread::sleep_for(std::chrono::seconds(pause));
  return true;
}

void HttpTransport::start_attempt(const RequestRun &run, HTTPRequestResponse &exchange) {
  long remaining_ms = 0;
  if (run.limit.ms > 0) remaining_ms = std::max(1L, run.limit.ms - milliseconds_since(run.started));
  curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT_MS, remaining_ms);

  exchange.clear(false);
  const int64_t now = steady_ms();
  // A statement may run as long as it needs before its answer begins; a page only as long
  // as the service was asked to wait for rows; anything else is answered at once.
  exchange.stall_seconds = stall_timeout_;
  if (stall_timeout_ != 0 &&
      (exchange.kind != ExchangeKind::kStatement || exchange.service_wait != 0)) {
    open_stall_window(exchange, now + 1000L * exchange.service_wait);
  }
  // A statement without a query time-out: once the answer begins it has the exchange time-out
  // to arrive whole, and a page at the latest that long after the service's wait.
  exchange.deadline_ms = 0;
  exchange.answer_limit_ms = 0;
  if (run.method != HTTP_DELETE && exchange.kind == ExchangeKind::kStatement &&
      exchange.timeout == 0 && exchange_timeout_ != 0) {
    exchange.answer_limit_ms = 1000L * exchange_timeout_;
    if (exchange.service_wait != 0)
      exchange.deadline_ms = now + 1000L * exchange.service_wait + exchange.answer_limit_ms;
  }
  error_buffer_[0] = '\0';
  TRACE("Calling curl_easy_perform() to send request and receive response (attempt %d)",
        run.attempt);
}

HttpTransport::AttemptEnd HttpTransport::judge_attempt(CURLcode rc, RequestRun &run,
                                                       HTTPRequestResponse &exchange,
                                                       ODBCErrorContext &target) {
  if (report_stopped_transfer(rc, run, exchange, target)) return AttemptEnd::kFailed;
  if (rc != CURLE_OK) return report_transfer_error(rc, run, target);
  run.cause.clear();
  read_response_facts(exchange);
  return judge_status(run, exchange, target);
}

bool HttpTransport::report_stopped_transfer(CURLcode rc, const RequestRun &run,
                                            HTTPRequestResponse &exchange,
                                            ODBCErrorContext &target) const {
  if (rc == CURLE_ABORTED_BY_CALLBACK && exchange.stalled) {
    LOG_ERROR("The transfer stalled (StallTimeout %u seconds).", exchange.stall_seconds);
    const uint32_t seconds = exchange.bytes_received == 0
                                 ? exchange.stall_seconds + exchange.service_wait
                                 : exchange.stall_seconds;
    target.add_error(ERR_COMM_LINK_FAILURE,
                     "The service at %s sent (almost) nothing for %u seconds, so the exchange "
                     "was stopped. Check the service; StallTimeout sets how long the driver "
                     "waits.",
                     host_and_port(run.url).c_str(), seconds);
    return true;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && exchange.deadline_passed) {
    exchange.timed_out = true;
    report_exchange_time_out(run.url, target);
    return true;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    if (exchange.timed_out) {
      LOG_ERROR("HTTP operation timed out (timeout was %u seconds)", exchange.timeout);
      target.add_error(ERR_TIMEOUT_EXPIRED, "HTTP operation timed out (timeout was %u seconds)",
                       exchange.timeout);
    } else if (exchange.read_ahead) {
      LOG("A page read ahead was stopped before its answer arrived.");
      target.add_error(ERR_OPERATION_CANCELED);
    } else {
      LOG_ERROR("HTTP operation was canceled by callback.");
      target.add_error(ERR_OPERATION_CANCELED);
    }
    return true;
  }
  if (exchange.over_limit) {
    const size_t bytes = limit_of(exchange);
    LOG_ERROR("The answer from %s passed the limit of %zu bytes; transfer stopped.",
              host_and_port(run.url).c_str(), bytes);
    target.add_error(
        ERR_COMM_LINK_FAILURE,
        "The service's answer passed the driver's limit of %zu bytes for %s (or its headers "
        "the limit of %zu bytes), so the exchange was stopped.%s",
        bytes,
        exchange.kind == ExchangeKind::kLogin ? "a login answer"
        : exchange.service_wait != 0          ? "this page of rows"
                                              : "this answer",
        kHeaderLimit,
        exchange.service_wait != 0
            ? " Raise PageLimitMB, or ask for fewer rows per page (QueryBatchSize)."
            : " Check the service.");
    return true;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    report_time_out(run.limit.source, run.limit.ms, milliseconds_since(run.started), exchange,
                    run.where, target);
    return true;
  }
  return false;
}

HttpTransport::AttemptEnd HttpTransport::report_transfer_error(CURLcode rc, RequestRun &run,
                                                               ODBCErrorContext &target) const {
  LOG_ERROR("HTTP interaction failed with curl error %d:  %s", static_cast<int>(rc),
            curl_easy_strerror(rc));
  const std::string detail = error_buffer_[0] != '\0' ? mask(error_buffer_) : std::string();
  run.cause = describe_transfer_failure(rc, detail, run.where);
  // 08S01 like the records after it: the Driver Manager orders records by SQLSTATE, and
  // keeps the driver's order among equal ones.
  run.cause_id = ERR_COMM_LINK_FAILURE;
  target.add_error(ERR_COMM_LINK_FAILURE, "libcurl reported error %d:  %s (attempt %d)",
                   static_cast<int>(rc), curl_easy_strerror(rc), run.attempt);
  if (!detail.empty()) {
    LOG("Detailed libcurl message:  %s", detail.c_str());
    target.add_error(ERR_COMM_LINK_FAILURE, "libcurl detailed error message:  %s", detail.c_str());
  }
  if (run.attempt < run.max_attempts && is_retryable_transfer_failure(rc)) {
    LOG("libcurl error may be recoverable, retrying.");
    return AttemptEnd::kRetry;
  }
  return AttemptEnd::kFailed;
}

void HttpTransport::read_response_facts(HTTPRequestResponse &exchange) const {
  if (Logger::singleton().would_log(LL_TRACE)) {
    TRACE("HTTP interaction successful.\nResponse headers:\n%s\nResponse data:\n%s",
          mask(exchange.response_headers).c_str(),
          mask(std::string(exchange.response_data.data(), exchange.response_data.size())).c_str());
  }
  CURL *h = curl_.get();
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  exchange.status_code = code;
  char *content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
      content_type != nullptr) {
    exchange.content_type = content_type;
  }
  double total_time = 0;
  long connects = 0;
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &total_time);
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  exchange.total_time = total_time;
  exchange.num_connects = connects;
  exchange.num_redirects = redirects;
  TRACE(
      "HTTP response status = %d, response size = %d bytes, total time = %.03lf seconds, "
      "connects = %ld, redirects = %ld",
      static_cast<int>(code),
      static_cast<int>(std::min<size_t>(exchange.response_data.size(), INT32_MAX)), total_time,
      connects, redirects);
}

HttpTransport::AttemptEnd HttpTransport::judge_status(RequestRun &run,
                                                      const HTTPRequestResponse &exchange,
                                                      ODBCErrorContext &target) const {
  const int64_t code = exchange.status_code;
  if (code >= 200 && code <= 299) return AttemptEnd::kAnswered;
  if (Logger::singleton().would_log(LL_ERROR)) {
    LOG_ERROR("HTTP response contained a non-2xx status value of %ld.\nResponse headers:\n%s",
              static_cast<long>(code), mask(exchange.response_headers).c_str());
  }
  // The service's own words go first: "too many sessions" says more than a status number.
  const LargeText &body = exchange.response_data;
  run.cause = describe_refusal(static_cast<long>(code),
                               mask(refusal_reason(body.data(), body.size())), run.url);
  run.cause_id = ERR_COMM_LINK_FAILURE;
  target.add_error(ERR_COMM_LINK_FAILURE,
                   "HTTP response contained a non-2xx status value of %ld (attempt %d).",
                   static_cast<long>(code), run.attempt);
  if (run.attempt < run.max_attempts && code >= 500 && code <= 599) {
    LOG("HTTP status code %d may be recoverable, retrying.", static_cast<int>(code));
    return AttemptEnd::kRetry;
  }
  return AttemptEnd::kFailed;
}

void HttpTransport::report_time_out(int source, long limit_ms, long elapsed_ms,
                                    HTTPRequestResponse &exchange, const ExchangeTarget &where,
                                    ODBCErrorContext &target) const {
  // libcurl reports all its time limits alike; which one ended the transfer is told by the
  // time it took and by its text for the low-speed limit.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  const bool connecting = pretransfer == 0;  // the request was never sent
  const bool whole = limit_ms > 0 && elapsed_ms + 50 >= limit_ms &&
                     !(connecting && connect_timeout_ != 0 &&
                       static_cast<long>(connect_timeout_) * 1000L <= limit_ms);
  if (whole) {
    switch (static_cast<ExchangeLimit::Source>(source)) {
      case ExchangeLimit::kOwnTimeout:
        exchange.timed_out = true;
        LOG_ERROR("HTTP operation timed out (timeout was %u seconds)", exchange.timeout);
        target.add_error(ERR_TIMEOUT_EXPIRED, "HTTP operation timed out (timeout was %u seconds)",
                         exchange.timeout);
        return;
      case ExchangeLimit::kLoginDefault:
        exchange.timed_out = true;
        LOG_ERROR("The login did not complete within %u seconds.", kLoginLimitSeconds);
        target.add_error(ERR_TIMEOUT_EXPIRED,
                         "The login at %s did not complete within %u seconds, the limit when "
                         "SQL_ATTR_LOGIN_TIMEOUT is 0. Check the service.",
                         host_and_port(where.url).c_str(), kLoginLimitSeconds);
        return;
      case ExchangeLimit::kConnection:
        exchange.timed_out = true;
        LOG_ERROR("The request did not complete within the connection time-out of %u seconds",
                  connect_timeout_);
        target.add_error(ERR_CONNECTION_TIMEOUT,
                         "The request to %s did not complete within the connection time-out of "
                         "%u seconds (SQL_ATTR_CONNECTION_TIMEOUT)",
                         host_and_port(where.url).c_str(), connect_timeout_);
        return;
      case ExchangeLimit::kRelease:
        exchange.timed_out = true;
        LOG_ERROR("The service did not answer the release within %ld ms.", limit_ms);
        target.add_error(ERR_TIMEOUT_EXPIRED,
                         "The service at %s did not answer the release within %ld ms; the "
                         "driver stopped waiting (the service ends what it holds by itself)",
                         host_and_port(where.url).c_str(), limit_ms);
        return;
      case ExchangeLimit::kExchange:
        exchange.timed_out = true;
        report_exchange_time_out(where.url, target);
        return;
      case ExchangeLimit::kNone:
        break;
    }
  }
  LOG_ERROR("Connection attempt timed out (timeout was %u seconds)", connect_timeout_);
  // The cause first, like every transport failure: where, libcurl's words, what to check.
  const std::string place = where.proxy_host.empty() ? host_and_port(where.url)
                                                     : "the proxy " + where.proxy_host + ":" +
                                                           std::to_string(where.proxy_port);
  target.add_error(ERR_CONNECTION_TIMEOUT,
                   "Connecting to %s did not finish within %u seconds: %s (libcurl error 28). "
                   "Check that the host is reachable (a firewall may drop the packets) and that "
                   "it speaks %s on that port; SQL_ATTR_CONNECTION_TIMEOUT sets the limit.",
                   place.c_str(), connect_timeout_,
                   error_buffer_[0] != '\0' ? mask(error_buffer_).c_str()
                                            : curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                   where.url.rfind("https", 0) == 0 ? "HTTPS (TLS)" : "HTTP");
  target.add_error(ERR_CONNECTION_TIMEOUT, "Connection attempt timed out (timeout was %u seconds)",
                   connect_timeout_);
}

void HttpTransport::report_exchange_time_out(const std::string &url,
                                             ODBCErrorContext &target) const {
  LOG_ERROR("The exchange did not complete within ExchangeTimeout (%u seconds).",
            exchange_timeout_);
  target.add_error(ERR_TIMEOUT_EXPIRED,
                   "The exchange with the service at %s did not complete within %u seconds, so "
                   "it was stopped (the service answers too slowly, or the network carries too "
                   "little). Check the service; ExchangeTimeout sets the limit.",
                   host_and_port(url).c_str(), exchange_timeout_);
}

size_t page_response_limit(long rows, uint32_t floor_mb) {
  const size_t floor =
      static_cast<size_t>(floor_mb == 0 ? kDefaultPageLimitMB : floor_mb) * 1024UL * 1024UL;
  const size_t by_rows = rows > 0 ? static_cast<size_t>(rows) * kPageBytesPerRow : 0;
  return std::max(floor, by_rows);
}

// ---- libcurl callbacks ----
// None of them may let an exception escape into libcurl's C frames: a failure returns the value
// that makes libcurl abort the transfer, which do_http then reports.

size_t HttpTransport::header_callback(char *data, size_t size, size_t count, void *context) {
  const size_t bytes = size * count;
  auto *ctx = static_cast<HeaderContext *>(context);
  if (ctx == nullptr || ctx->exchange == nullptr) return 0;
  const bool tracing = Logger::singleton().would_log(LL_TRACE);
  try {
    HTTPRequestResponse &exchange = *ctx->exchange;
    if (tracing) {
      TRACE("header_callback(%08lx, %u, %u, %08lx)", ptr_value(data), static_cast<unsigned>(size),
            static_cast<unsigned>(count), ptr_value(&exchange));
    }
    note_bytes(exchange, bytes);
    if (exchange.response_headers.size() + bytes > kHeaderLimit) {
      exchange.over_limit = true;
      return 0;
    }
    exchange.response_headers.append(data, bytes);
    const char *end = data + bytes;
    if (bytes >= 5 && memcmp(data, "HTTP/", 5) == 0) {
      // A status line starts a new response (after a 1xx or a proxy's CONNECT answer): the
      // parsed headers are those of the final response.
      exchange.response_header_mmap.clear();
      return bytes;
    }
    const char *colon = static_cast<const char *>(memchr(data, ':', bytes));
    if (colon == nullptr) return bytes;
    std::string name = trimmed(data, colon);
    std::string value = trimmed(colon + 1, end);
    if (tracing) {
      TRACE("header_callback:  Storing header name \"%s\", value \"%s\"", name.c_str(),
            ctx->transport != nullptr ? ctx->transport->mask(value).c_str()
                                      : mask_secrets(value, {}).c_str());
    }
    if (ascii_iequals(name.data(), name.size(), "Content-Length", 14)) {
      char *parse_end = nullptr;
      unsigned long long length = strtoull(value.c_str(), &parse_end, 10);
      if (parse_end != value.c_str() && *parse_end == '\0' && value[0] != '-') {
        // An answer that announces more than it may have is stopped before its first byte.
        if (length > limit_of(exchange)) {
          exchange.over_limit = true;
          return 0;
        }
        exchange.response_data.reserve(
            static_cast<size_t>(std::min<unsigned long long>(length, kMaxReserve)));
      }
    }
    exchange.response_header_mmap.emplace(std::move(name), std::move(value));
  } catch (...) {
    return 0;
  }
  return bytes;
}

size_t HttpTransport::write_callback(char *data, size_t size, size_t count, void *context) {
  ZASSERT(size == 1);
  auto *exchange = static_cast<HTTPRequestResponse *>(context);
  if (exchange == nullptr) return 0;
  if (Logger::singleton().would_log(LL_TRACE)) {
    TRACE("write_callback(%08lx, %u, %u, %08lx)", ptr_value(data), static_cast<unsigned>(size),
          static_cast<unsigned>(count), ptr_value(exchange));
  }
  note_bytes(*exchange, count);
  if (exchange->response_data.size() + count > limit_of(*exchange)) {
    exchange->over_limit = true;
    return 0;
  }
  try {
    LargeText &body = exchange->response_data;
    // An answer of unannounced length that grows large gets room for all it may be at once:
    // the room is mapped, not touched, so it costs what the answer fills, where growing by
    // doubling would hold each smaller copy besides.
    if (body.size() + count > body.capacity() && body.size() + count >= kLargeBlockBytes)
      body.reserve(limit_of(*exchange));
    body.append(data, count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

int HttpTransport::progress_callback(void *context, curl_off_t, curl_off_t, curl_off_t ultotal,
                                     curl_off_t ulnow) {
  auto *exchange = static_cast<HTTPRequestResponse *>(context);
  if (exchange == nullptr) return 0;
  if (exchange->operation_timed_out(0)) {
    exchange->timed_out = true;
    return 1;
  }
  const int64_t now = steady_ms();
  if (exchange->deadline_ms != 0 && now > exchange->deadline_ms) {
    exchange->deadline_passed = true;
    return 1;
  }
  if (has_stalled(*exchange, now)) {
    exchange->stalled = true;
    return 1;
  }
  if (exchange->progress_callback == nullptr) return 0;
  bool stop = false;
  try {
    stop = exchange->progress_callback(*exchange);
  } catch (...) {
    return 1;
  }
  if (!stop) return 0;
  // The service has the whole request: give its answer a moment (see cancel_grace_ms).
  if (exchange->cancel_grace_ms > 0 && ultotal > 0 && ulnow >= ultotal) {
    if (exchange->cancel_seen_ms == 0) exchange->cancel_seen_ms = now;
    if (now - exchange->cancel_seen_ms < exchange->cancel_grace_ms) {
      exchange->cancelled_late = true;
      return 0;
    }
  }
  exchange->cancelled_late = false;
  return 1;
}

int HttpTransport::debug_callback(CURL *, curl_infotype type, char *data, size_t size,
                                  void *context) {
  // Only libcurl's own remarks: headers and data would carry the token and the body.
  if (type != CURLINFO_TEXT) return 0;
  if (!Logger::singleton().would_log(LL_TRACE)) return 0;
  // A log line that cannot be built is dropped and the transfer goes on. libcurl's text has no
  // terminating zero and usually ends in a line break, so it is trimmed into a string first.
  try {
    std::string text = trimmed(data, data + size);
    auto *transport = static_cast<const HttpTransport *>(context);
    text = transport != nullptr ? transport->mask(text) : mask_secrets(text, {});
    TRACE("libcurl-trace:  %s", text.c_str());
  } catch (...) {
  }
  return 0;
}

}  // namespace zodbc
