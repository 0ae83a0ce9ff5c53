// kyvo-local's HTTP framing, which reads every byte a client sends before anything knows who
// it is: the end of a request head, the head itself, a chunked body, the decoding of query
// values. Invariants: nothing reads out of bounds; a head end lies within the bytes; a chunked
// body decodes to the same bytes and the same outcome whether it arrives at once or byte by
// byte, never beyond its limit; an accepted head gives a path that starts its target.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http_message.hpp"

namespace {

struct Decoded {
  kyvo::ChunkedDecoder::Result result = kyvo::ChunkedDecoder::NeedMore;
  std::string body;
  size_t used = 0;
};

// Feeds `in` to a decoder in pieces of `step` bytes, as a connection's reads would.
Decoded decode(std::string_view in, size_t step, size_t limit) {
  kyvo::ChunkedDecoder d(limit);
  Decoded out;
  std::string pending;
  size_t at = 0;
  while (at < in.size() || !pending.empty()) {
    if (at < in.size()) {
      const size_t n = std::min(step, in.size() - at);
      pending.append(in.data() + at, n);
      at += n;
    }
    size_t used = 0;
    out.result = d.feed(pending, used, out.body);
    if (used > pending.size()) zfuzz::fail("the decoder used more than it was given");
    out.used += used;
    pending.erase(0, used);
    if (out.result != kyvo::ChunkedDecoder::NeedMore) break;
    if (at >= in.size()) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const size_t end = kyvo::find_head_end(text);
  if (end > text.size()) zfuzz::fail("a head end beyond the bytes");
  kyvo::HttpRequest req;
  kyvo::BodyFraming framing;
  std::string error;
  const int status =
      kyvo::parse_request_head(end ? text.substr(0, end) : text, req, framing, error);
  if (status == 0) {
    if (req.target.compare(0, req.path.size(), req.path) != 0)
      zfuzz::fail("the path is not the start of the target");
    for (const auto &p : req.params) req.get_param_value(p.first);
    req.get_header_value("Content-Length");
    kyvo::wants_keep_alive(req);
  } else if (error.empty()) {
    zfuzz::fail("a refused head without a reason");
  }
  kyvo::percent_decode(text);
  const size_t limit = 1 + (size % 4096);
  const Decoded whole = decode(text, text.size() + 1, limit);
  const Decoded bytes = decode(text, 1, limit);
  if (whole.result != bytes.result || whole.body != bytes.body)
    zfuzz::fail("a chunked body decodes differently by the way it arrives");
  if (whole.body.size() > limit) zfuzz::fail("a chunked body beyond its limit");
  kyvo::HttpResponse res;
  res.status = static_cast<int>(size % 600);
  res.body.assign(text);
  const std::string head = kyvo::response_head(res, size % 2 == 0);
  if (head.find("\r\n\r\n") != head.size() - 4) zfuzz::fail("a response head not ended once");
  return 0;
}
