#include "convert/json_text.h"

#include <json/json.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "convert/number_text.h"

namespace zodbc {

namespace {

const Json::StreamWriterBuilder &compact_writer() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return b;
  }();
  return builder;
}

// One reader per thread: a reader keeps state between documents and is not shared.
Json::CharReader &nested_reader() {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(b.newCharReader());
  }();
  return *reader;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

JsonText::JsonText(const Cell &value) {
  switch (value.type()) {
    case Json::stringValue:
      data_ = value.string_data();
      size_ = value.string_size();
      break;
    case Json::intValue:
    case Json::uintValue: {
      // Decimal digits, as "%lld" and "%llu" write them.
      char *const limit = small_ + sizeof(small_) - 1;
      const std::to_chars_result r =
          value.type() == Json::intValue
              ? std::to_chars(small_, limit, static_cast<std::int64_t>(value.asInt64()))
              : std::to_chars(small_, limit, static_cast<std::uint64_t>(value.asUInt64()));
      *r.ptr = '\0';
      size_ = static_cast<std::size_t>(r.ptr - small_);
      data_ = small_;
      break;
    }
    case Json::booleanValue:
      data_ = value.asBool() ? "true" : "false";
      size_ = std::strlen(data_);
      break;
    case Json::realValue: {
      if (value.has_number_text()) {
        // As the service wrote it, in plain notation: every digit it sent is kept. Most
        // numbers have no exponent and fit the inline buffer: copied, nothing allocated.
        const char *digits = value.number_data();
        const std::size_t n = value.number_size();
        if (n < sizeof(small_) && std::memchr(digits, 'e', n) == nullptr &&
            std::memchr(digits, 'E', n) == nullptr) {
          std::memcpy(small_, digits, n);
          small_[n] = '\0';
          data_ = small_;
          size_ = n;
          break;
        }
        if (!plain_number_text(digits, n, owned_)) owned_.assign(digits, n);
        set_owned();
        break;
      }
      // A double (from a JSON library value): the shortest text that reads back as the same
      // double: 3.03 stays "3.03" rather than the 17-digit "3.0299999999999998", which a DECIMAL
      // column's reader would take literally. Integral values keep a ".0", as the JSON library
      // writes them.
      const double d = value.asDouble();
      // Plain decimal notation whenever it fits (0.0001, not 1e-04: readers of DECIMAL text
      // such as pyodbc take no exponent), the exponent form only for extreme magnitudes.
      char *const limit = small_ + sizeof(small_) - 3;
      std::to_chars_result r = std::to_chars(small_, limit, d, std::chars_format::fixed);
      if (r.ec != std::errc()) r = std::to_chars(small_, limit, d, std::chars_format::scientific);
      size_ = static_cast<std::size_t>(r.ptr - small_);
      if (std::isfinite(d) && std::memchr(small_, '.', size_) == nullptr &&
          std::memchr(small_, 'e', size_) == nullptr) {
        small_[size_++] = '.';
        small_[size_++] = '0';
      }
      small_[size_] = '\0';
      data_ = small_;
      break;
    }
    case Json::arrayValue:
    case Json::objectValue: {
      if (value.has_nested_text()) {
        // Read from the response's text now: a page does not hold the values of its nested
        // cells, only their text (the page reader has checked that it is well-formed).
        Json::Value nested;
        const char *begin = value.nested_data();
        if (!nested_reader().parse(begin, begin + value.nested_size(), &nested, nullptr)) {
          owned_.assign(begin, value.nested_size());
          set_owned();
          break;
        }
        owned_ = Json::writeString(compact_writer(), nested);
      } else {
        owned_ = Json::writeString(compact_writer(), value.nested_value());
      }
      std::size_t first = 0;
      std::size_t last = owned_.size();
      while (first < last && is_blank(owned_[first])) ++first;
      while (last > first && is_blank(owned_[last - 1])) --last;
      owned_ = owned_.substr(first, last - first);
      set_owned();
      break;
    }
    case Json::nullValue:
      break;  // empty text
  }
}

void JsonText::set_owned() {
  data_ = owned_.c_str();
  size_ = owned_.size();
}

bool JsonText::equals(const char *literal) const {
  const std::size_t n = std::strlen(literal);
  return n == size_ && std::memcmp(data_, literal, n) == 0;
}

}  // namespace zodbc
