#pragma once
// The HTTP transport of one connection: one libcurl easy handle, configured once and reused for
// every request of the connection and its statements, with bounded retries, an operation
// time-out, a caller-supplied abort check and secret masking in every log line it writes.

#include <curl/curl.h>
#include <sql.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/errors.h"
#include "util/large_block_allocator.h"

namespace zodbc {

struct ExchangeTarget;

enum HTTPMethod : int { HTTP_GET = 0, HTTP_POST = 1, HTTP_DELETE = 2 };

// What an exchange is for; it decides which time limit bounds it as a whole (do_http):
//   kOrdinary   the connection time-out (SQL_ATTR_CONNECTION_TIMEOUT) when one is set, else
//               the exchange time-out (ExchangeTimeout);
//   kLogin      its own `timeout` (the login time-out), or kLoginLimitSeconds when that is 0,
//               and never longer than the exchange time-out;
//   kStatement  its own `timeout` (the statement's query time-out) when one is set; else the
//               exchange time-out from the moment the answer begins (the service may take as
//               long as the statement needs before it answers), and for a page at the latest
//               the exchange time-out after the service's wait;
// and every DELETE, which only ends something (a cursor, a prepared statement, the session),
// at most kReleaseLimitMs, or the connection time-out when that is shorter. The connection
// time-out also bounds the connect phase of every exchange, and the stall limit applies to all.
enum class ExchangeKind : int { kOrdinary = 0, kLogin = 1, kStatement = 2 };

struct HTTPRequestResponse;

// Asked repeatedly while a transfer runs (also while waiting for data); true aborts it.
using HTTPProgressCallback = bool (*)(HTTPRequestResponse &exchange);

// One exchange with the service, owned by the caller and reused across the attempts of one
// request.
struct HTTPRequestResponse {
  std::string request_body;  // sent only with HTTP_POST
  // Resources the service is asked to release before it serves the request, in the
  // Kyvo-Release header (ids the driver checked: no commas, spaces or control characters);
  // the answer's Kyvo-Released header says how many it took. Request side: clear() keeps it.
  std::vector<std::string> releases;
  int64_t status_code = -1;  // of the last response; -1 while none
  std::string content_type;
  std::string response_headers;  // raw header lines as received, status line included
  std::multimap<std::string, std::string> response_header_mmap;  // names as received
  LargeText response_data;  // a page of rows can be megabytes: see large_block_allocator.h
  uint32_t timeout = 0;     // seconds for the whole request, retries and pauses included; 0: none
  time_t start_time = 0;
  bool timed_out = false;
  double total_time = 0;  // statistics of the last attempt
  int64_t num_connects = 0;
  int64_t num_redirects = 0;
  HTTPProgressCallback progress_callback = nullptr;
  void *progress_context = nullptr;
  // An abort (progress_callback true) once the whole request has gone out: the answer still
  // gets this long to arrive, so that what the service made for the request (a cursor) is known
  // and can be let go of; cancelled_late then tells the caller that the answer came after the
  // abort was asked for. 0: the transfer stops at once.
  int cancel_grace_ms = 0;
  int64_t cancel_seen_ms = 0;
  bool cancelled_late = false;
  // A page read ahead: an abort is its owner stopping it (SQLCancel, a close), not a failure.
  bool read_ahead = false;
  ExchangeKind kind = ExchangeKind::kOrdinary;
  // The caller prepares its text again when the service answers 404 for the prepared
  // statement, so a lost session may be logged into again for this request.
  bool redone_on_not_found = false;
  // Largest response body accepted, in bytes; 0: HttpTransport::kDefaultResponseLimit. A body
  // that grows beyond it (or announces more) stops the transfer at once.
  size_t response_limit = 0;
  // Seconds the service was asked to hold the answer back (a page request's wait): the stall
  // limit counts from there.
  uint32_t service_wait = 0;
  bool over_limit = false;  // set when the answer passed response_limit or the header limit
  // The stall check, set by do_http from the stall time-out (0: none): from stall_origin_ms
  // (steady clock) on, every span of stall_seconds must have brought kStallBytesPerSecond bytes
  // a second. The origin is the end of the service's wait (a page request) or the start of the
  // attempt; for a statement, which the service may run for as long as it needs, the answer's
  // first byte. `stalled` tells that the check ended the transfer.
  uint32_t stall_seconds = 0;
  int64_t stall_origin_ms = 0;
  uint64_t bytes_received = 0;  // header and body bytes of the answer, counted as they arrive
  // Byte counts sampled as the answer arrives, at most one per sample_spacing_ms: the last
  // kStallSamples of them span more than stall_seconds.
  struct ByteSample {
    int64_t ms;
    uint64_t bytes;
  };
  static constexpr size_t kStallSamples = 72;
  ByteSample samples[kStallSamples] = {};
  size_t sample_count = 0;  // taken since the attempt began; the ring keeps the last ones
  int64_t sample_spacing_ms = 0;
  bool stalled = false;
  // The exchange's own deadline (steady clock; 0: none), checked while the transfer runs; with
  // answer_limit_ms set, the first byte of the answer brings it to at most that much later.
  int64_t deadline_ms = 0;
  int64_t answer_limit_ms = 0;
  bool deadline_passed = false;

  // Forgets the response (and the request body when asked); keeps the time-out, the start time
  // and the callback.
  void clear(bool clear_request);

  void set_start_time();
  uint32_t get_elapsed_time() const;
  // True when a time-out is set and the elapsed time plus extra_seconds exceeds it.
  bool operation_timed_out(uint32_t extra_seconds) const;
};

// Every value of the response headers whose name equals name ignoring ASCII case, in the order
// received.
std::vector<std::string> find_header(const HTTPRequestResponse &exchange, const std::string &name);

// Seconds without data (below kStallBytesPerSecond) after which a transfer has stalled; the
// StallTimeout key sets it.
constexpr uint32_t kDefaultStallSeconds = 60;
// Seconds one exchange may take as a whole, unless a time-out of its own bounds it (see
// ExchangeKind); the ExchangeTimeout key sets it.
constexpr uint32_t kDefaultExchangeSeconds = 300;
// A page answer may take kPageBytesPerRow bytes for each row asked, and at least the floor that
// the PageLimitMB key sets.
constexpr size_t kPageBytesPerRow = 16UL * 1024UL;
constexpr uint32_t kDefaultPageLimitMB = 64;

// What the transport reads from the connection's settings when it sets up the handle.
struct TransportSettings {
  bool trace_libcurl = false;
  bool ssl_verify_server = true;
  bool use_ssl = true;
  std::string ssl_version;  // trimmed and lower-cased: tls1.3 ... ssl2
  std::string proxy_host;   // empty: no proxy
  int32_t proxy_port = 0;
  std::string proxy_type;        // http, socks4 or socks5, lower-cased
  uint32_t connect_timeout = 0;  // seconds; 0: libcurl's default
  std::string ssl_ca_file;       // PEM bundle trusted instead of the system's; empty: system's
  std::string ssl_ca_path;       // directory of hashed CA certificates; empty: system's
  uint32_t stall_timeout = kDefaultStallSeconds;        // seconds; 0: no stall limit
  uint32_t exchange_timeout = kDefaultExchangeSeconds;  // seconds; 0: no overall limit
};

class HttpTransport {
 public:
  static constexpr const char *kUserAgent = "ZorvelODBC/2.1.5-RELEASE";
  // Read buffer of libcurl: large pages of rows arrive in few callbacks.
  static constexpr long kReceiveBufferSize = 512L * 1024L;
  // Largest response buffer reserved ahead from a Content-Length header; a bigger body still
  // arrives, it just grows the buffer as it comes.
  static constexpr size_t kMaxReserve = 64UL * 1024UL * 1024UL;
  // Answers other than pages and the login: a prepare, an execute, a parameter status.
  static constexpr size_t kDefaultResponseLimit = 16UL * 1024UL * 1024UL;
  static constexpr size_t kLoginResponseLimit = 1024UL * 1024UL;
  // All header lines of one response together.
  static constexpr size_t kHeaderLimit = 256UL * 1024UL;
  // A release (DELETE) never holds SQLFreeHandle/SQLDisconnect longer than this.
  static constexpr long kReleaseLimitMs = 3000;
  // The login with a login time-out of 0 ("wait indefinitely") still ends soon: a service
  // that accepts the connection and never answers must not hold a connect for minutes.
  static constexpr uint32_t kLoginLimitSeconds = 20;
  // A transfer slower than this many bytes a second for the stall time has stalled.
  static constexpr long kStallBytesPerSecond = 64;
  // How often a running transfer's time limits and abort check are looked at.
  static constexpr int kCheckIntervalMs = 100;

  HttpTransport();
  ~HttpTransport();
  // libcurl keeps pointers to the error buffer and to this object.
  HttpTransport(const HttpTransport &) = delete;
  HttpTransport &operator=(const HttpTransport &) = delete;

  // Creates (or replaces) the easy handle and sets the options that last for the session.
  // 0, or -1 when the handle cannot be created or a setting is unusable (the reason is logged).
  int init_curl(const TransportSettings &settings);
  // Releases the handle; without one nothing happens.
  void cleanup_curl();
  bool has_handle() const { return curl_ != nullptr; }

  // One logical request with up to max_attempts attempts (at least 1). SQL_SUCCESS, or
  // SQL_SUCCESS_WITH_INFO when target held records on success (earlier failed attempts), or
  // SQL_ERROR with the reasons added to target.
  SQLRETURN do_http(const std::string &url, HTTPMethod method, HTTPRequestResponse &exchange,
                    ODBCErrorContext &target, int max_attempts);

  // Sent as "Authorization: Bearer <token>" when not empty; always masked in the log.
  void set_bearer_token(const std::string &token) { bearer_token_ = token; }
  const std::string &get_bearer_token() const { return bearer_token_; }
  // Further values never to be logged (the password, the session id); empty ones are ignored.
  void set_secrets(std::vector<std::string> secrets);
  // The text with the bearer token, the secrets and credential fields masked, for log lines
  // about exchanges that the connection writes itself.
  std::string mask(const std::string &text) const;

  // Taken for every request, so a changed connection time-out applies to the next one.
  void set_connect_timeout(uint32_t seconds) { connect_timeout_ = seconds; }
  uint32_t get_connect_timeout() const { return connect_timeout_; }
  void set_stall_timeout(uint32_t seconds) { stall_timeout_ = seconds; }
  void set_exchange_timeout(uint32_t seconds) { exchange_timeout_ = seconds; }

  // libcurl callbacks. The header, write and progress callbacks get the exchange, the debug
  // callback this transport.
  static size_t header_callback(char *data, size_t size, size_t count, void *exchange);
  static size_t write_callback(char *data, size_t size, size_t count, void *exchange);
  static int progress_callback(void *exchange, curl_off_t dltotal, curl_off_t dlnow,
                               curl_off_t ultotal, curl_off_t ulnow);
  static int debug_callback(CURL *handle, curl_infotype type, char *data, size_t size,
                            void *transport);

 private:
  // One request's facts that its attempts share (http_transport.cpp).
  struct RequestRun;
  // What one attempt's outcome means for the request.
  enum class AttemptEnd { kAnswered, kFailed, kRetry };

  // The attempts of one request; a failure's cause and hint go to cause (when it has one),
  // every other record to target.
  SQLRETURN perform(const std::string &url, HTTPMethod method, HTTPRequestResponse &exchange,
                    ODBCErrorContext &target, int max_attempts, std::string &cause,
                    ODBCErrorIDs &cause_id);
  // Refuses a URL or a token that would break the request line or a header line.
  bool request_is_sendable(const std::string &url, const std::vector<std::string> &releases,
                           ODBCErrorContext &target) const;
  void log_request(const std::string &url, const HTTPRequestResponse &exchange) const;
  // The growing pause before attempt 2, 3, ...; false (with a record) when the request's time
  // limit would pass during it.
  bool pause_before_retry(const RequestRun &run, HTTPRequestResponse &exchange,
                          ODBCErrorContext &target);
  // Sets the time limits of the coming attempt and forgets the previous answer.
  void start_attempt(const RequestRun &run, HTTPRequestResponse &exchange);
  AttemptEnd judge_attempt(CURLcode rc, RequestRun &run, HTTPRequestResponse &exchange,
                           ODBCErrorContext &target);
  // A transfer ended by one of the driver's own checks (stall, time limit, abort, size limit):
  // true with its record.
  bool report_stopped_transfer(CURLcode rc, const RequestRun &run, HTTPRequestResponse &exchange,
                               ODBCErrorContext &target) const;
  // Any other libcurl failure: its records, and whether another attempt may mend it.
  AttemptEnd report_transfer_error(CURLcode rc, RequestRun &run, ODBCErrorContext &target) const;
  // Status, content type and statistics of a completed transfer.
  void read_response_facts(HTTPRequestResponse &exchange) const;
  // A 2xx answers the request; a 5xx may be retried; anything else fails it.
  AttemptEnd judge_status(RequestRun &run, const HTTPRequestResponse &exchange,
                          ODBCErrorContext &target) const;
  // The record for an exchange that passed the exchange time-out.
  void report_exchange_time_out(const std::string &url, ODBCErrorContext &target) const;
  // The record for a transfer that libcurl ended by one of its time limits.
  void report_time_out(int source, long limit_ms, long elapsed_ms, HTTPRequestResponse &exchange,
                       const ExchangeTarget &where, ODBCErrorContext &target) const;

  // Runs the transfer set up on the handle: libcurl's own loop wakes once a second when nothing
  // arrives, so the transfer is driven here, waking every kCheckIntervalMs for the checks of the
  // progress callback (stall, deadline, the caller's abort).
  CURLcode run_transfer();

  struct EasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
  struct MultiDeleter {
    void operator()(CURLM *handle) const { curl_multi_cleanup(handle); }
  };
  using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

  // Holds the connection to the service between requests; declared first, so that it goes
  // after the easy handle.
  MultiHandle multi_;
  EasyHandle curl_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string bearer_token_;
  std::vector<std::string> secrets_;
  uint32_t connect_timeout_ = 0;
  uint32_t stall_timeout_ = kDefaultStallSeconds;
  uint32_t exchange_timeout_ = kDefaultExchangeSeconds;
  std::string proxy_host_;  // for the failure records
  int proxy_port_ = 0;
};

// The byte budget of a page answer of `rows` rows: kPageBytesPerRow a row, at least floor_mb MB.
size_t page_response_limit(long rows, uint32_t floor_mb);

}  // namespace zodbc
