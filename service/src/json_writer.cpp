/*
 * Turns strings, integers, doubles and byte arrays into JSON text through raw pointers that do no
 * bounds checks, so a caller must first provide the bound declared beside each writer. The
 * json_append_ functions wrap these writers for a std::string: strings and hex are written in
 * place into enlarged room, numbers go through a small stack buffer. JsonObjectWriter::key adds
 * separators and names on top of them. The string writer and is_valid_utf8 share one UTF-8
 * decoder, so they agree on which bytes are valid.
 */
#include "json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace kyvo {
namespace {

// Length of the valid UTF-8 sequence starting at p (p[0] >= 0x80), or 0 if invalid.
size_t utf8_sequence_length(const unsigned char *p, const unsigned char *end) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t cp = 0;
  // C0 and C1 could only start overlong two-byte forms, so they are refused here and the range
  // check below needs no case for n == 2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past `end` on a sequence cut short.
  if (static_cast<size_t>(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Reject overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

constexpr char kHex[] = "0123456789ABCDEF";

// True when none of the 8 bytes at p needs escaping or UTF-8 checking.
inline bool plain_word(const unsigned char *p) {
  uint64_t w;
  // memcpy because p may have any alignment.
  std::memcpy(&w, p, sizeof w);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // 0x1F - 0x20 borrows and sets the high bit, while 0x20 - 0x20 does not. A borrow can spill into
  // the next byte, but only from a byte that is itself flagged, so the test of the whole word
  // stays exact.
  const uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;  // exact for bytes < 0x80
  return ((w & kHigh) | below_space | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes))) ==
         0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char *>(s.data());
  const auto end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

char *json_write_string(char *d, std::string_view s) {
  auto p = reinterpret_cast<const unsigned char *>(s.data());
  const auto end = p + s.size();
  *d++ = '"';
  // Copy runs of plain bytes in one go; only stop for bytes that need work.
  const unsigned char *run = p;
  auto put = [&d](const char *text, size_t n) {
    if (n) std::memcpy(d, text, n);  // `text` may be null when n is 0
    d += n;
  };
  while (p < end) {
    // Eight plain bytes at a time: no control character, quote, backslash or non-ASCII.
    while (end - p >= 8 && plain_word(p)) p += 8;
    // The word loop can stop exactly at the end, where *p must not be read.
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      // A valid sequence joins the current run and is copied with it; an invalid one falls through
      // to the default case below.
      const size_t n = utf8_sequence_length(p, end);
      if (n != 0) {
        p += n;
        continue;
      }
    }
    put(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    switch (c) {
      case '"':
        put("\\\"", 2);
        break;
      case '\\':
        put("\\\\", 2);
        break;
      case '\n':
        put("\\n", 2);
        break;
      case '\r':
        put("\\r", 2);
        break;
      case '\t':
        put("\\t", 2);
        break;
      case '\b':
        put("\\b", 2);
        break;
      case '\f':
        put("\\f", 2);
        break;
      default:
        if (c < 0x20) {
          const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          put(buf, 6);
        } else {
          put("\xEF\xBF\xBD", 3);  // U+FFFD for a byte that is not valid UTF-8
        }
    }
    // Only one byte is consumed, so a truncated E2 82 gives two U+FFFD, one for each byte.
    ++p;
    run = p;
  }
  put(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
  *d++ = '"';
  return d;
}

char *json_write_int(char *d, int64_t v) {
  // The longest value, -9223372036854775808, takes exactly 20 characters; no terminator is
  // written.
  return std::to_chars(d, d + kJsonIntBound, v).ptr;
}

char *json_write_double(char *d, double v) {
  auto put = [&d](const char *text, size_t n) {
    std::memcpy(d, text, n);
    return d + n;
  };
  if (std::isnan(v)) return put("\"NaN\"", 5);
  if (std::isinf(v)) return v > 0 ? put("\"Infinity\"", 10) : put("\"-Infinity\"", 11);
  char *const start = d;
  // Two bytes are held back for the ".0" added below: 3.0 comes out as "3" and becomes "3.0",
  // while 1e+20 already has an exponent and stays.
  d = std::to_chars(d, d + kJsonDoubleBound - 2, v).ptr;
  const size_t n = static_cast<size_t>(d - start);
  if (std::memchr(start, '.', n) == nullptr && std::memchr(start, 'e', n) == nullptr) {
    d = put(".0", 2);
  }
  return d;
}

char *json_write_hex(char *d, const unsigned char *bytes, size_t n) {
  *d++ = '"';
  for (size_t i = 0; i < n; ++i) {
    d[2 * i] = kHex[bytes[i] >> 4];
    d[2 * i + 1] = kHex[bytes[i] & 15];
  }
  d += 2 * n;
  *d++ = '"';
  return d;
}

namespace {

// Appends what `write` writes, given room for `bound` bytes.
template <typename Write>
void append_written(std::string &out, size_t bound, Write write) {
  // `write` must not read from `out` itself, since the first resize may move its contents. `begin`
  // is taken after that resize for the same reason; the second only cuts off the unused room.
  const size_t at = out.size();
  out.resize(at + bound);
  char *const begin = &out[0];
  out.resize(static_cast<size_t>(write(begin + at) - begin));
}

}  // namespace

void json_append_string(std::string &out, std::string_view s) {
  append_written(out, json_string_bound(s.size()),
                 [s](char *d) { return json_write_string(d, s); });
}

void json_append_int(std::string &out, int64_t v) {
  char buf[kJsonIntBound];
  out.append(buf, static_cast<size_t>(json_write_int(buf, v) - buf));
}

void json_append_double(std::string &out, double v) {
  char buf[kJsonDoubleBound];
  out.append(buf, static_cast<size_t>(json_write_double(buf, v) - buf));
}

void json_append_hex(std::string &out, const unsigned char *bytes, size_t n) {
  append_written(out, json_hex_bound(n),
                 [bytes, n](char *d) { return json_write_hex(d, bytes, n); });
}

void JsonBuffer::grow(size_t n) {
  // Doubling keeps repeated small requests cheap: with capacity 100 and size 90, room(20) needs
  // 110 but gets 200.
  const size_t want = std::max(size_ + n, 2 * capacity_);
  std::unique_ptr<char[]> bigger(new char[want]);
  // Only committed bytes move; pointers from an earlier room() become invalid.
  if (size_) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = want;
}

std::string &JsonObjectWriter::key(std::string_view name) {
  // The caller must append exactly one value before the next key, as the comma is written without
  // looking at what precedes it.
  if (!first_) out_.push_back(',');
  first_ = false;
  json_append_string(out_, name);
  out_.push_back(':');
  return out_;
}

}  // namespace kyvo
