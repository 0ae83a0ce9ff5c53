/*
 * Turns the bytes of an HTTP connection into a request and builds the head of an answer. A caller
 * asks find_head_end how many bytes the head takes, passes that many to parse_request_head, and
 * reads the body as the resulting BodyFraming says: by its length, or through ChunkedDecoder.
 * Header lookups and wants_keep_alive then work on the parsed HttpRequest. ChunkedDecoder alone
 * keeps state between calls, and parse failures are reported through return values.
 */
#include "http_message.hpp"

#include <strings.h>

#include <cctype>
#include <charconv>

namespace kyvo {
namespace {

// Longest request target, and most header lines, a request may have.
constexpr size_t kMaxTarget = 8192;
constexpr size_t kMaxHeaders = 100;
// Longest chunk-size line (hex digits and extensions) or trailer line.
constexpr size_t kMaxChunkLine = 1024;

// The sizes are compared first because string views need not end in a NUL: strncasecmp then stays
// within both of them.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Returns a view into the same buffer, so it lives no longer than the caller's text. '\r' is
// dropped at the end only, which also takes off the CR of a line that was cut at its LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Methods and header names must be made of these characters. The cast matters: std::isalnum is
// undefined for negative values, which a plain char can hold for bytes above 0x7f.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Whether a comma-separated header value holds `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    // When no comma is left, `comma` is npos and substr takes the rest of the value. For
    // "keep-alive, Upgrade" the elements compared are "keep-alive" and, once trimmed, "Upgrade".
    const auto comma = value.find(',');
    if (iequal(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Returns -1 for a character that is not a hex digit, so that the digit '0' and a failure stay
// distinct.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" or "%3D" ends up inside a name or
// value instead of separating them. "a=1&&b" gives ("a", "1") and ("b", ""): empty parts are
// skipped and a name without '=' gets an empty value. Repeated names are kept in order.
void parse_query(std::string_view q, std::vector<std::pair<std::string, std::string>> &out) {
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    if (!part.empty()) {
      const auto eq = part.find('=');
      out.emplace_back(
          percent_decode(part.substr(0, eq)),
          eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must lie inside the text. A cut or invalid escape such as "%4" or "%zz" is
    // copied as it stands, while "%41" gives 4 * 16 + 1 = 65, the letter 'A'.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

// The pointer refers to an element of `headers`, so adding or removing headers can leave it
// dangling.
const std::string *HttpRequest::header(std::string_view name) const {
  for (const auto &h : headers)
    if (iequal(h.first, name)) return &h.second;
  return nullptr;
}

// A missing header and an empty one both give "". Use header() where the difference matters.
std::string HttpRequest::get_header_value(std::string_view name) const {
  const std::string *v = header(name);
  return v ? *v : std::string();
}

// Compares with the decoded name and, unlike header(), minds the case. It tells a missing
// parameter from an empty one, which get_param_value cannot.
bool HttpRequest::has_param(std::string_view name) const {
  for (const auto &p : params)
    if (p.first == name) return true;
  return false;
}

// The first of several parameters with the same name wins.
std::string HttpRequest::get_param_value(std::string_view name) const {
  for (const auto &p : params)
    if (p.first == name) return p.second;
  return std::string();
}

// The result counts the blank line itself: "GET / HTTP/1.1\r\n\r\n" has its first LF at index 15
// and gives 18. A match gives at least 2, so 0 is free to mean incomplete.
size_t find_head_end(std::string_view data) {
  // A blank line: "\r\n\r\n", or "\n\n" / "\n\r\n" from clients that end lines with LF.
  for (size_t i = data.find('\n'); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// Fields of `out` are filled as parsing goes on, so after a non-zero return they may hold part of
// the refused request. `body` and the remote address are not touched here.
int parse_request_head(std::string_view head, HttpRequest &out, BodyFraming &framing,
                       std::string &error) {
  framing = BodyFraming{};
  // Blank lines before a request line are tolerated, as clients may send them after a body.
  while (!head.empty() && (head.front() == '\r' || head.front() == '\n')) head.remove_prefix(1);
  auto eol = head.find('\n');
  if (eol == std::string_view::npos) {
    error = "malformed request line";
    return 400;
  }
  const std::string_view line = trim(head.substr(0, eol));
  head.remove_prefix(eol + 1);
  // The method ends at the first space and the version starts after the last one. "GET /a b
  // HTTP/1.1" therefore yields the target "/a b", which the check for spaces below refuses.
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || sp1 == 0) {
    error = "malformed request line";
    return 400;
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  for (char c : method)
    if (!is_token_char(c)) {
      error = "malformed request method";
      return 400;
    }
  if (target.empty() || target.find(' ') != std::string_view::npos) {
    error = "malformed request target";
    return 400;
  }
  if (target.size() > kMaxTarget) {
    error = "request target too long";
    return 414;
  }
  // The cast keeps bytes above 0x7f from comparing as negative numbers; they are let through.
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      error = "request target holds control characters";
      return 400;
    }
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    // The minor version decides later, in wants_keep_alive, what a request without a Connection
    // header means.
    out.minor_version = 0;
  } else if (version.rfind("HTTP/", 0) == 0) {
    error = "HTTP version not supported";
    return 505;
  } else {
    error = "malformed request line";
    return 400;
  }
  out.method.assign(method);
  out.target.assign(target);
  // Without a '?', `q` is npos and substr(0, q) is the whole target. The path stays
  // percent-encoded; only `params` is decoded.
  const auto q = target.find('?');
  out.path.assign(target.substr(0, q));
  out.query.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  out.params.clear();
  parse_query(out.query, out.params);
  out.headers.clear();
  bool have_length = false;
  bool chunked = false;
  while (!head.empty()) {
    eol = head.find('\n');
    std::string_view h = head.substr(0, eol);
    // A last line without LF uses up the rest of the head, so the loop ends in that case too.
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
    if (h.empty()) break;
    // A line that starts with a blank would continue the previous header's value. Refusing it lets
    // the loop treat a line as one complete header.
    if (h.front() == ' ' || h.front() == '\t') {
      error = "folded header lines are not accepted";
      return 400;
    }
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      error = "malformed header line";
      return 400;
    }
    const std::string_view name = h.substr(0, colon);
    // A space is not a token character, so "Content-Length : 5" is refused here instead of being
    // stored under a name that lookups would miss.
    for (char c : name)
      if (!is_token_char(c)) {
        error = "malformed header name";
        return 400;
      }
    const std::string_view value = trim(h.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        error = "header value holds control characters";
        return 400;
      }
    // Checked before storing: 100 headers fit and the next one gets 431.
    if (out.headers.size() >= kMaxHeaders) {
      error = "too many header lines";
      return 431;
    }
    if (iequal(name, "Content-Length")) {
      size_t n = 0;
      // The number must fill the whole value, so "12abc", "+5" and "5, 5" are refused, as is one
      // too large for size_t. A repeated Content-Length passes only when it names the same length
      // as before.
      const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() ||
          (have_length && n != framing.length)) {
        error = "malformed Content-Length";
        return 400;
      }
      have_length = true;
      framing.length = n;
    } else if (iequal(name, "Transfer-Encoding")) {
      // A list such as "gzip, chunked" fails this comparison, and a second Transfer-Encoding line
      // fails even when it says "chunked" again.
      if (!iequal(value, "chunked") || chunked) {
        error = "only the chunked transfer coding is accepted";
        return 501;
      }
      chunked = true;
    } else if (iequal(name, "Expect")) {
      if (!iequal(value, "100-continue")) {
        error = "unsupported expectation";
        return 417;
      }
      framing.expect_continue = true;
    }
    out.headers.emplace_back(std::string(name), std::string(value));
  }
  // Both framings at once is how requests are smuggled past proxies: refused.
  if (chunked && have_length) {
    error = "both Content-Length and Transfer-Encoding";
    return 400;
  }
  // "Content-Length: 0" leaves the kind at None, so there is no body to wait for.
  if (chunked)
    framing.kind = BodyFraming::Chunked;
  else if (have_length && framing.length > 0)
    framing.kind = BodyFraming::Length;
  return 0;
}

// HTTP/1.0 closes unless the client asks for "keep-alive"; HTTP/1.1 stays open unless it asks for
// "close".
bool wants_keep_alive(const HttpRequest &req) {
  const std::string *c = req.header("Connection");
  if (req.minor_version == 0) return c && has_token(*c, "keep-alive");
  return !(c && has_token(*c, "close"));
}

// Works through as many states as the input allows. An unfinished line is not consumed, so the
// caller must offer those bytes again with more behind them. "5\r\nhello\r\n0\r\n\r\n" consumes 3
// + 5 + 2 + 3 + 2 = 15 bytes, appends "hello" and returns Done; bytes after that are left for the
// caller.
ChunkedDecoder::Result ChunkedDecoder::feed(std::string_view in, size_t &consumed,
                                            std::string &out) {
  consumed = 0;
  for (;;) {
    const std::string_view rest = in.substr(consumed);
    if (state_ == Data) {
      // Chunk data is taken by count and never searched for line ends, so it may hold LF bytes.
      // What is there is appended at once, even if the chunk goes on in a later call.
      const size_t n = std::min(left_, rest.size());
      out.append(rest.data(), n);
      consumed += n;
      left_ -= n;
      if (left_ > 0) return NeedMore;
      state_ = DataEnd;
      continue;
    }
    const auto eol = rest.find('\n');
    // Without this bound a line that never ends would make the caller buffer without limit.
    if (eol == std::string_view::npos) return rest.size() > kMaxChunkLine ? Bad : NeedMore;
    if (eol > kMaxChunkLine) return Bad;
    std::string_view line = rest.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    consumed += eol + 1;
    if (state_ == DataEnd) {
      // The chunk's data must be followed directly by a line end; other text means that the size
      // and the data disagree.
      if (!line.empty()) return Bad;
      state_ = Size;
      continue;
    }
    if (state_ == Trailer) {
      if (line.empty()) return Done;
      continue;  // trailer fields are read and dropped
    }
    // The chunk size, in hex, then optional extensions after ';'.
    const std::string_view digits = trim(line.substr(0, line.find(';')));
    size_t size = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    // The whole of `digits` must be a hex number that fits size_t. "1a;x=y" gives 1 * 16 + 10 =
    // 26, while "0x1a" stops at the 'x' and is refused.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return Bad;
    // A chunk of size zero ends the data, but the body is complete only after the trailer's blank
    // line.
    if (size == 0) {
      state_ = Trailer;
      continue;
    }
    // Compares with the room left rather than adding, as `total_ + size` could wrap around. With a
    // limit of 10 and 8 bytes announced so far, a chunk of 3 exceeds the 2 left and is refused
    // before its data is appended.
    if (size > limit_ - total_ || total_ > limit_) return TooLarge;
    total_ += size;
    left_ = size;
    state_ = Data;
  }
}

// Codes not listed get the neutral word "Status", so the result is never null and the status line
// always has a reason phrase.
const char *status_text(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 207:
      return "Multi-Status";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

std::string response_head(const HttpResponse &res, bool keep_alive) {
  std::string h;
  h.reserve(160);
  h.append("HTTP/1.1 ");
  // A 64-bit number takes at most 20 digits, so to_chars has room enough and its error code needs
  // no check.
  char num[24];
  auto r = std::to_chars(num, num + sizeof num, res.status);
  h.append(num, r.ptr);
  h.push_back(' ');
  h.append(status_text(res.status));
  h.append("\r\n");
  if (!res.content_type.empty()) {
    h.append("Content-Type: ");
    h.append(res.content_type);
    h.append("\r\n");
  }
  // The length covers all three parts of the body, so whoever writes the answer must send `body`,
  // `middle` and `tail` in full.
  h.append("Content-Length: ");
  r = std::to_chars(num, num + sizeof num, res.content_length());
  h.append(num, r.ptr);
  h.append("\r\n");
  for (const auto &kv : res.headers) {
    h.append(kv.first);
    h.append(": ");
    h.append(kv.second);
    h.append("\r\n");
  }
  // Only closing is announced, since an HTTP/1.1 connection stays open by default.
  if (!keep_alive) h.append("Connection: close\r\n");
  h.append("\r\n");
  return h;
}

}  // namespace kyvo
