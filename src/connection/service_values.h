#pragma once
// Checks for the values the service hands the driver that the driver later puts into request
// headers or URLs (the access token, the session's Location, the ids of prepared statements and
// cursors). A value outside its grammar is refused where it arrives, so that a hostile or broken
// service cannot add a header line or another path to the driver's later requests.

#include <string>

namespace zodbc {

// A bearer token (RFC 6750 b64token): letters, digits and "-._~+/", then any number of "=".
bool is_bearer_token(const std::string &value);

// An id used as one path segment: letters, digits and "-._~" only, and neither "." nor "..".
bool is_path_segment_id(const std::string &value);

// Text a value from the service may carry as it is: printable ASCII without spaces.
bool is_visible_ascii(const std::string &value);

// True when the text holds a control character, a space or DEL: what would end a request line
// or a header line, or split a URL. (Bytes above 0x7F may stand in a URL: libcurl converts
// international host names.)
bool has_control_or_space(const std::string &value);

// The gateway's preferred entry for the session's later requests, read as a URL's start.
struct EntryHint {
  std::string scheme;  // "http", "https" (lower-cased) or empty: the connection's own
  std::string host;    // a host name, an IPv4 address or an IPv6 address in brackets
  int port = 0;        // 1 to 65535; 0: the hint names none
};

// [scheme://]host[:port][/], with scheme http or https (any case). False for anything else: a
// user name, a path, a query, another scheme, an empty or out-of-range port, characters no host
// name has.
bool parse_entry_hint(const std::string &hint, EntryHint &out);

}  // namespace zodbc
