/*
 * Decides by plain character tests whether a string fits a fixed grammar, keeping no state between
 * calls. The token check, the id check and the unbracketed host test share one character class.
 * The hint parser cuts its input from left to right into scheme, host and port, and hands over a
 * result only when each piece has passed.
 */
#include "connection/service_values.h"

#include <string>
#include <utility>

namespace zodbc {

namespace {

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_unreserved(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

bool is_bearer_token(const std::string &value) {
  // "ab==" stops the first loop at 2 and the second at 4, the size, so it passes; "ab=c" stops at
  // 3 and "=" has no leading part, so both fail.
  size_t i = 0;
  while (i < value.size() && (is_unreserved(value[i]) || value[i] == '+' || value[i] == '/')) ++i;
  if (i == 0) return false;
  while (i < value.size() && value[i] == '=') ++i;
  return i == value.size();
}

bool is_path_segment_id(const std::string &value) {
  // The dots need their own test because the loop below accepts '.' as a character.
  if (value.empty() || value == "." || value == "..") return false;
  for (char c : value) {
    if (!is_unreserved(c)) return false;
  }
  return true;
}

// An empty string passes, so a caller that needs content must test for it separately.
bool is_visible_ascii(const std::string &value) {
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
}

bool has_control_or_space(const std::string &value) {
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F) return true;
  }
  return false;
}

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Everything of [begin, end) passes the test, and there is something.
template <typename Test>
bool all_of(const std::string &text, size_t begin, size_t end, Test test) {
  if (begin >= end) return false;
  for (size_t i = begin; i < end; ++i) {
    if (!test(text[i])) return false;
  }
  return true;
}

}  // namespace

bool parse_entry_hint(const std::string &hint, EntryHint &out) {
  EntryHint parsed;
  size_t at = 0;
  const size_t scheme_end = hint.find("://");
  if (scheme_end != std::string::npos) {
    parsed.scheme = hint.substr(0, scheme_end);
    for (char &c : parsed.scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (parsed.scheme != "http" && parsed.scheme != "https") return false;
    at = scheme_end + 3;
  }
  size_t end = hint.size();
  if (end > at && hint[end - 1] == '/') --end;  // "https://host/" names no path either

  size_t host_end = 0;
  if (at < end && hint[at] == '[') {
    // For "[::1]:8443" the host becomes "[::1]", brackets kept; only the characters are checked,
    // not the form of the address.
    host_end = hint.find(']', at);
    if (host_end == std::string::npos || host_end >= end) return false;
    if (!all_of(hint, at + 1, host_end, [](char c) { return is_hex(c) || c == ':' || c == '.'; }))
      return false;
    ++host_end;
  } else {
    host_end = hint.find(':', at);
    if (host_end == std::string::npos || host_end > end) host_end = end;
    if (!all_of(hint, at, host_end, is_unreserved)) return false;
  }
  parsed.host = hint.substr(at, host_end - at);

  if (host_end < end) {
    if (hint[host_end] != ':') return false;
    // The limit of five digits keeps std::stoi within int; 0 and 70000 then fail the range test.
    if (!all_of(hint, host_end + 1, end, [](char c) { return c >= '0' && c <= '9'; }) ||
        end - host_end - 1 > 5)
      return false;
    parsed.port = std::stoi(hint.substr(host_end + 1, end - host_end - 1));
    if (parsed.port < 1 || parsed.port > 65535) return false;
  }
  out = std::move(parsed);
  return true;
}

}  // namespace zodbc
