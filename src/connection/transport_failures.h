#pragma once
// What a failed exchange tells the user first: the cause in words, where it happened (the
// service's host and port, or the proxy), libcurl's own detailed text and what to check. One
// table row per libcurl failure the driver meets in practice.

#include <curl/curl.h>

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

}  // namespace zodbc
