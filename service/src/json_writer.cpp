#include "json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kyvo {
namespace {

// Length of the valid UTF-8 sequence starting at p (p[0] >= 0x80), or 0 if invalid.
size_t utf8_sequence_length(const unsigned char *p, const unsigned char *end) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t cp = 0;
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
  std::memcpy(&w, p, sizeof w);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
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

void json_append_string(std::string &out, std::string_view s) {
  auto p = reinterpret_cast<const unsigned char *>(s.data());
  const auto end = p + s.size();
  out.push_back('"');
  // Copy runs of plain bytes in one append; only stop for bytes that need work.
  const unsigned char *run = p;
  while (p < end) {
    // Eight plain bytes at a time: no control character, quote, backslash or non-ASCII.
    while (end - p >= 8 && plain_word(p)) p += 8;
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(p, end);
      if (n != 0) {
        p += n;
        continue;
      }
    }
    out.append(reinterpret_cast<const char *>(run), p - run);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          char buf[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0};
          out.append(buf, 6);
        } else {
          out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not valid UTF-8
        }
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char *>(run), p - run);
  out.push_back('"');
}

void json_append_int(std::string &out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr - buf);
}

void json_append_double(std::string &out, double v) {
  if (std::isnan(v)) {
    out.append("\"NaN\"");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const size_t n = r.ptr - buf;
  out.append(buf, n);
  if (std::memchr(buf, '.', n) == nullptr && std::memchr(buf, 'e', n) == nullptr) {
    out.append(".0");
  }
}

void json_append_hex(std::string &out, const unsigned char *bytes, size_t n) {
  out.push_back('"');
  const size_t at = out.size();
  out.resize(at + 2 * n);
  char *d = &out[at];
  for (size_t i = 0; i < n; ++i) {
    d[2 * i] = kHex[bytes[i] >> 4];
    d[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out.push_back('"');
}

std::string &JsonObjectWriter::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  json_append_string(out_, name);
  out_.push_back(':');
  return out_;
}

}  // namespace kyvo
