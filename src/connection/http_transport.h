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

enum HTTPMethod : int { HTTP_GET = 0, HTTP_POST = 1, HTTP_DELETE = 2 };

struct HTTPRequestResponse;

// Asked repeatedly while a transfer runs (also while waiting for data); true aborts it.
using HTTPProgressCallback = bool (*)(HTTPRequestResponse &exchange);

// One exchange with the service, owned by the caller and reused across the attempts of one
// request.
struct HTTPRequestResponse {
  std::string request_body;  // sent only with HTTP_POST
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

// Replaces in text every occurrence of the given secrets, the string values of JSON members that
// hold credentials ("password", "access_token", ...), the credentials of Authorization headers
// and the identifier after "/sessions/" or "/oauth2/token/" in paths with kSecretMask. The last
// three need no known value, so a login response is masked before its token is known.
std::string mask_secrets(const std::string &text, const std::vector<std::string> &secrets);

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
};

class HttpTransport {
 public:
  static constexpr const char *kUserAgent = "ZorvelODBC/2.1.5-RELEASE";
  // Read buffer of libcurl: large pages of rows arrive in few callbacks.
  static constexpr long kReceiveBufferSize = 512L * 1024L;
  // Largest response buffer reserved ahead from a Content-Length header; a bigger body still
  // arrives, it just grows the buffer as it comes.
  static constexpr size_t kMaxReserve = 64UL * 1024UL * 1024UL;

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

  // libcurl callbacks. The header, write and progress callbacks get the exchange, the debug
  // callback this transport.
  static size_t header_callback(char *data, size_t size, size_t count, void *exchange);
  static size_t write_callback(char *data, size_t size, size_t count, void *exchange);
  static int progress_callback(void *exchange, curl_off_t dltotal, curl_off_t dlnow,
                               curl_off_t ultotal, curl_off_t ulnow);
  static int debug_callback(CURL *handle, curl_infotype type, char *data, size_t size,
                            void *transport);

 private:
  struct EasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

  EasyHandle curl_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string bearer_token_;
  std::vector<std::string> secrets_;
  uint32_t connect_timeout_ = 0;
};

}  // namespace zodbc
