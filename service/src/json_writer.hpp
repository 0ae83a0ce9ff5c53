// Minimal, fast JSON text writer used for every response body. Pages of tens of
// thousands of rows are written with it in one pass, so it appends straight into a
// caller-owned std::string and never builds a value tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kyvo {

// Appends `s` as a JSON string literal (with quotes). Valid UTF-8 passes through
// unchanged; each byte that is not part of a valid UTF-8 sequence becomes U+FFFD, so
// the output is always valid JSON text whatever the database holds.
void json_append_string(std::string &out, std::string_view s);

void json_append_int(std::string &out, int64_t v);

// Shortest text that reads back as the same double. Finite values always carry a
// fraction or exponent ("3.0", not "3") so that readers keep them as reals; NaN and
// infinities have no JSON form and are written as the strings "NaN", "Infinity" and
// "-Infinity".
void json_append_double(std::string &out, double v);

// Appends `bytes` as a string of upper-case hexadecimal digits.
void json_append_hex(std::string &out, const unsigned char *bytes, size_t n);

// The same, written at `d` through a raw pointer; each returns the end of what it wrote.
// `d` must have room for the bound given beside it.
constexpr size_t json_string_bound(size_t n) {
  return 6 * n + 2;
}  // "\u001F" per byte
char *json_write_string(char *d, std::string_view s);
constexpr size_t kJsonIntBound = 20;
char *json_write_int(char *d, int64_t v);
constexpr size_t kJsonDoubleBound = 32;
char *json_write_double(char *d, double v);
constexpr size_t json_hex_bound(size_t n) {
  return 2 * n + 2;
}
char *json_write_hex(char *d, const unsigned char *bytes, size_t n);

// A growable run of bytes written through raw pointers: unlike a std::string, room asked
// for ahead of the writing is not filled first.
class JsonBuffer {
 public:
  // Where the next `n` bytes go; commit() then tells where the writing ended.
  char *room(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(const char *end) { size_ = static_cast<size_t>(end - data_.get()); }
  const char *data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n > capacity_) grow(n - size_);
  }

 private:
  void grow(size_t n);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Small helper for building objects member by member without a value tree.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string &out) : out_(out) { out_.push_back('{'); }
  JsonObjectWriter(const JsonObjectWriter &) = delete;
  JsonObjectWriter &operator=(const JsonObjectWriter &) = delete;

  // Writes the member name and leaves the caller to append the value.
  std::string &key(std::string_view name);
  void str(std::string_view name, std::string_view value) { json_append_string(key(name), value); }
  void num(std::string_view name, int64_t value) { json_append_int(key(name), value); }
  void boolean(std::string_view name, bool value) { key(name).append(value ? "true" : "false"); }
  void null(std::string_view name) { key(name).append("null"); }
  void close() {
    if (!closed_) out_.push_back('}');
    closed_ = true;
  }
  ~JsonObjectWriter() { close(); }

 private:
  std::string &out_;
  bool first_ = true;
  bool closed_ = false;
};

}  // namespace kyvo
