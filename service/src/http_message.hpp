// HTTP/1.1 messages as the service reads and writes them: a request's head parsed from the
// bytes of a connection, its chunked body decoded, an answer's head written. No I/O here
// (http_connections does that), so that every rule of the framing can be tested on text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyvo {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to '?', as sent
  std::string query;   // after '?', as sent
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::vector<std::pair<std::string, std::string>> params;   // the query, percent-decoded
  std::string body;
  std::string remote_addr;
  int remote_port = 0;

  // The first header of that name (case-insensitive), or null.
  const std::string *header(std::string_view name) const;
  std::string get_header_value(std::string_view name) const;
  bool has_param(std::string_view name) const;
  std::string get_param_value(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body is `body`, then `*middle` when set, then `tail`: a page's rows go out from the
  // cursor's buffer without being copied into one string.
  std::string body;
  std::shared_ptr<const std::string> middle;
  std::string tail;
  bool close = false;  // close the connection after this answer
  // Test faults: end the connection without an answer, by a reset or an orderly close.
  enum class Drop { None, Reset, Close } drop = Drop::None;

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void set_content(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
  size_t content_length() const {
    return body.size() + (middle ? middle->size() : 0) + tail.size();
  }
};

// How a request's body is framed, from its head.
struct BodyFraming {
  enum Kind { None, Length, Chunked } kind = None;
  size_t length = 0;
  bool expect_continue = false;
};

// Parses a complete request head (request line and headers, up to and including the blank
// line) into `out`. Returns 0, or the status to answer with (400, 414, 431, 501, 505) and the
// reason in `error`.
int parse_request_head(std::string_view head, HttpRequest &out, BodyFraming &framing,
                       std::string &error);

// The length of the head at the start of `data` (through its blank line), 0 while it is
// incomplete. Bare LF line ends are accepted as well as CRLF.
size_t find_head_end(std::string_view data);

// Whether the connection stays open after answering `req`.
bool wants_keep_alive(const HttpRequest &req);

// Decodes a chunked body incrementally. Feed it the connection's bytes; it appends the
// decoded body to `out` and reports how many bytes of the input it consumed.
class ChunkedDecoder {
 public:
  enum Result { NeedMore, Done, Bad, TooLarge };
  explicit ChunkedDecoder(size_t limit) : limit_(limit) {}
  Result feed(std::string_view in, size_t &consumed, std::string &out);

 private:
  enum State { Size, Data, DataEnd, Trailer } state_ = Size;
  size_t limit_;
  size_t left_ = 0;  // bytes left in the current chunk
  size_t total_ = 0;
};

// "HTTP/1.1 200 OK" and the headers of `res`, through the blank line.
std::string response_head(const HttpResponse &res, bool keep_alive);

const char *status_text(int status);

// The value of a query string's percent-encoding ('+' as a space).
std::string percent_decode(std::string_view s);

}  // namespace kyvo
