/*
 * Words failed exchanges for the user. A transfer that libcurl could not complete is looked up by
 * its code in a table giving cause, place, hint and retryability, so the message and the retry
 * decision come from the same row. An answer that refuses the request is worded from its HTTP
 * status and from the reason that can be read out of its body. The tables are constant and no call
 * leaves state behind for the next.
 */
#include "connection/transport_failures.h"

#include <cstring>
#include <memory>

#include "util/json_util.h"

namespace zodbc {

namespace {

// Where the failure happened decides the wording: the proxy for the failures of its leg when
// one is set, the service otherwise.
enum class Place { kService, kProxyIfSet, kProxy };

struct FailureRow {
  CURLcode code;
  Place place;
  const char *cause;  // completed by " at HOST:PORT" (or " at the proxy HOST:PORT")
  const char *hint;
  bool retryable;
};

// Searched from the top by code; a code without a row gets the general wording and no hint. The
// last row depends on the libcurl version because CURLE_PROXY exists only from 7.73.0 (0x074900)
// on.
const FailureRow kFailures[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, Place::kService, "The URL names a protocol other than HTTP(S)",
     "Check ServerName.", false},
    {CURLE_COULDNT_RESOLVE_PROXY, Place::kProxy, "The proxy's host name could not be resolved",
     "Check ProxyHost.", false},
    {CURLE_COULDNT_RESOLVE_HOST, Place::kService, "The service's host name could not be resolved",
     "Check ServerName and the machine's name resolution (DNS, /etc/hosts).", false},
    {CURLE_COULDNT_CONNECT, Place::kProxyIfSet, "Nothing accepted the connection",
     "Check that the service is running there and that ServerName and ServerPort are right.",
     false},
    {CURLE_SSL_CONNECT_ERROR, Place::kService, "The TLS handshake with the service failed",
     "If the service speaks plain HTTP on this port, set UseSSL=false; otherwise check "
     "SSLVersion.",
     false},
    {CURLE_PEER_FAILED_VERIFICATION, Place::kService,
     "The service's certificate is not trusted or does not name the host",
     "Set SSLCAFile (or SSLCAPath) to the certificate of the CA that signed it and use the "
     "host name the certificate names as ServerName; SSLVerifyServer=false only for tests.",
     false},
    {CURLE_SSL_CACERT_BADFILE, Place::kService,
     "The CA certificates to check the service's certificate with could not be read",
     "Check SSLCAFile and SSLCAPath, or install the system's CA certificates "
     "(ca-certificates).",
     false},
    {CURLE_GOT_NOTHING, Place::kService, "The service closed the connection without an answer",
     "If the service expects HTTPS on this port, set UseSSL=true; otherwise check the service's "
     "log.",
     false},
    {CURLE_SEND_ERROR, Place::kService, "The connection to the service broke while sending",
     "Check that the service is still running.", true},
    {CURLE_RECV_ERROR, Place::kService, "The connection to the service broke while receiving",
     "Check that the service is still running.", true},
#if LIBCURL_VERSION_NUM >= 0x074900
    {CURLE_PROXY, Place::kProxy, "The proxy refused to carry the request",
     "Check ProxyType, ProxyHost and ProxyPort, and that the proxy may reach the service.", false},
#endif
};

// The result points into the constant table, so it stays valid and is not to be freed. It is null
// for a code without a row, which callers must check.
const FailureRow *find_failure(CURLcode code) {
  for (const auto &row : kFailures) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Lets unique_ptr release a URL handle on every return path.
struct UrlDeleter {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

}  // namespace

// An https URL with host "db" and no port gives "db:443".
std::string host_and_port(const std::string &url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  // Both start as null because a failed host look-up skips the port look-up, and curl_free accepts
  // null. The text is copied into out before libcurl's strings are freed.
  char *host = nullptr;
  char *port = nullptr;
  std::string out = url;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = std::string(host) + ":" + port;
  }
  curl_free(host);
  curl_free(port);
  return out;
}

namespace {

// Gives an empty string when the URL does not parse, which names_the_proxy_only then sees as
// different from a proxy host that is set.
std::string url_host(const std::string &url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  char *host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return std::string();
  }
  std::string out = host;
  curl_free(host);
  return out;
}

// Through a SOCKS proxy libcurl reports a proxy name it cannot resolve as an unknown host (6),
// not as an unknown proxy (5); its detail ("Could not resolve host: NAME") tells the two apart.
bool names_the_proxy_only(const std::string &detail, const ExchangeTarget &target) {
  // The leading ": " anchors the name: proxy "gate" matches a detail ending in ": gate" but not
  // one ending in ": mygate". When service and proxy share a host name the detail cannot tell them
  // apart, and the failure stays with the service.
  const std::string tail = ": " + target.proxy_host;
  return detail.size() >= tail.size() &&
         detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0 &&
         url_host(target.url) != target.proxy_host;
}

}  // namespace

std::string describe_transfer_failure(CURLcode code, const std::string &detail,
                                      const ExchangeTarget &target) {
  const bool has_proxy = !target.proxy_host.empty();
  // Only the row is swapped here; code keeps its value, so the message still prints libcurl's own
  // number, 6, beside the proxy's wording.
  const FailureRow *row =
      code == CURLE_COULDNT_RESOLVE_HOST && has_proxy && names_the_proxy_only(detail, target)
          ? find_failure(CURLE_COULDNT_RESOLVE_PROXY)
          : find_failure(code);
  // Without a proxy host even a kProxy row is placed at the service's address, as there is no
  // proxy to name.
  const bool at_proxy = row != nullptr && has_proxy &&
                        (row->place == Place::kProxy || row->place == Place::kProxyIfSet);
  std::string text = row != nullptr ? row->cause : "The exchange with the service failed";
  if (at_proxy) {
    text += " at the proxy " + target.proxy_host + ":" + std::to_string(target.proxy_port);
  } else {
    text += " at " + host_and_port(target.url);
    if (has_proxy) {
      text += " (through the proxy " + target.proxy_host + ":" + std::to_string(target.proxy_port) +
              ")";
    }
  }
  text += ": ";
  text += detail.empty() ? curl_easy_strerror(code) : detail;
  text += " (libcurl error " + std::to_string(static_cast<int>(code)) + ").";
  // The row's own hint speaks of ServerName and ServerPort, which would mislead when the proxy was
  // the one not answering. With proxy "gate" on port 3128, error 7 reads "Nothing accepted the
  // connection at the proxy gate:3128" and ends with this hint. at_proxy implies that row is not
  // null.
  if (at_proxy && row->place == Place::kProxyIfSet) {
    text += " Check that the proxy is running and that ProxyHost and ProxyPort are right.";
  } else if (row != nullptr) {
    text += " ";
    text += row->hint;
  }
  return text;
}

// A code without a row counts as not retryable.
bool is_retryable_transfer_failure(CURLcode code) {
  const FailureRow *row = find_failure(code);
  return row != nullptr && row->retryable;
}

namespace {

const struct {
  long code;
  const char *name;
} kStatusNames[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {207, "Multi-Status"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Content"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

// Plain text this short is taken as the service's message; anything longer is most likely a
// page of HTML from something in between.
constexpr std::size_t kPlainReasonLimit = 300;

std::string cleaned_reason(std::string text) {
  for (char &c : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // for control characters without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  text.erase(0, first);
  // The check above guarantees a character other than a space, so the search cannot return npos.
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.size() > kRefusalReasonLimit) {
    // text[cut] is the first byte to drop. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut moves back to the character's lead byte: a three-byte character at 499 to 501 goes
    // entirely, leaving 499 bytes. The dots come on top of the limit.
    size_t cut = kRefusalReasonLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.erase(cut);
    text += "...";
  }
  return text;
}

}  // namespace

// The empty name is never null, so describe_refusal can test its first character.
const char *http_status_name(long code) {
  for (const auto &row : kStatusNames) {
    if (row.code == code) return row.name;
  }
  return "";
}

std::string refusal_reason(const char *body, std::size_t size) {
  const char *begin = body;
  const char *end = body + size;
  while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n'))
    ++begin;
  if (begin == end) return std::string();
  // A body that opens like JSON is never shown as plain text: one that does not parse, or an
  // array, gives no reason.
  if (*begin == '{' || *begin == '[') {
    Json::Value doc;
    if (!parse_json(begin, end, doc, nullptr) || !doc.isObject()) return std::string();
    // The first member holding a string wins, in this order; {"error": 5, "message": "busy"} gives
    // "busy" because the number is passed over.
    for (const char *member : {"exceptionMessage", "error", "message"}) {
      const Json::Value *found = doc.find(member, member + strlen(member));
      if (found != nullptr && found->isString()) return cleaned_reason(found->asString());
    }
    return std::string();
  }
  // The length is counted after leading white space but includes trailing white space: 300 bytes
  // pass, 301 do not.
  if (static_cast<std::size_t>(end - begin) > kPlainReasonLimit || *begin == '<')
    return std::string();
  return cleaned_reason(std::string(begin, end));
}

// Status 429 with reason "slow down" ends in: HTTP 429 "Too Many Requests": slow down. A status
// without a name, such as 499, shows the number alone.
std::string describe_refusal(long status, const std::string &reason, const std::string &url) {
  std::string text = "The service at " + host_and_port(url) + " refused the request: HTTP " +
                     std::to_string(status);
  const char *name = http_status_name(status);
  if (*name != '\0') text += std::string(" \"") + name + "\"";
  if (!reason.empty()) {
    text += ": " + reason;
  } else {
    text += " (it gave no reason)";
  }
  return text;
}

}  // namespace zodbc
