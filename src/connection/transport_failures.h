#pragma once
// What a failed exchange tells the user first: the cause in words, where it happened (the
// service's host and port, or the proxy), libcurl's own detailed text and what to check. One
// table row per libcurl failure the driver meets in practice.

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace zodbc {

// Where an exchange was going: the service's URL and, when one is set, the proxy.
struct ExchangeTarget {
  std::string url;
  std::string proxy_host;  // empty: no proxy
  int proxy_port = 0;
};

// "host:port" of the URL (the scheme's default port when it names none); the URL itself when
// it does not parse.
std::string host_and_port(const std::string &url);

// The first record of a failed transfer: cause, place, detail (libcurl's error buffer, or its
// text for the code when the buffer is empty) and hint, as one sentence or two.
std::string describe_transfer_failure(CURLcode code, const std::string &detail,
                                      const ExchangeTarget &target);

// False for failures a second attempt cannot mend (nobody listening, an unknown host, a
// certificate that is not trusted, ...); true only for a connection that broke on the way.
bool is_retryable_transfer_failure(CURLcode code);

// The reason phrase of an HTTP status ("OK", "Created", "Too Many Requests"); "" for a status
// the table lacks.
const char *http_status_name(long code);

// The service's own words for refusing a request, from its answer's body: the string member
// "exceptionMessage" (or "error", "message") of a JSON object, or a short body of plain text.
// Control characters become spaces, the text is cut at a character's end after
// kRefusalReasonLimit bytes; empty when the body holds neither.
constexpr std::size_t kRefusalReasonLimit = 500;
std::string refusal_reason(const char *body, std::size_t size);

// The first record of a request the service answered with a status other than 2xx: where, the
// status with its name and the service's reason when it gave one.
std::string describe_refusal(long status, const std::string &reason, const std::string &url);

}  // namespace zodbc
