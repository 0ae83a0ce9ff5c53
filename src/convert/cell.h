#pragma once
// One column value of a result row, as the conversions read it: a null, boolean, integer,
// real or string held by value or referenced (16 bytes, nothing allocated), or a nested
// array/object referenced as a JSON library value. Its interface is the part of
// Json::Value's that the conversions use, so that they read the same either way.

#include <json/value.h>

#include <cstddef>
#include <cstdint>

namespace zodbc {

// The page reader makes one cell per value: the constructors are inline.
class Cell {
 public:
  constexpr Cell() : i_(0) {}  // NULL

  // A view of a JSON library value; strings and nested values are referenced, so the value
  // must outlive the cell.
  static Cell of(const Json::Value &value);
  static Cell boolean(bool b) { return Cell(Json::booleanValue, b ? 1 : 0); }
  static Cell integer(std::int64_t i) { return Cell(Json::intValue, i); }
  static Cell uinteger(std::uint64_t u) {
    Cell c;
    c.type_ = Json::uintValue;
    c.u_ = u;
    return c;
  }
  static Cell real(double d) {
    Cell c;
    c.type_ = Json::realValue;
    c.d_ = d;
    return c;
  }
  // A JSON number as written in the response (bytes[0..size), size > 0, not terminated), for
  // the numbers that are not 64-bit integers: conversions read its digits exactly, and its
  // double only when a target wants one. The bytes are referenced.
  static Cell number_text(const char *bytes, std::uint32_t size) {
    Cell c;
    c.type_ = Json::realValue;
    c.s_ = bytes;
    c.n_ = size;
    return c;
  }
  // bytes[size] must be a NUL byte (readers of dates rely on it); the bytes are referenced.
  static Cell string(const char *bytes, std::uint32_t size) {
    Cell c;
    c.type_ = Json::stringValue;
    c.s_ = bytes;
    c.n_ = size;
    return c;
  }
  static Cell nested(const Json::Value *value);
  // An array or object as written in the response (bytes[0..size), a well-formed JSON array
  // or object, not terminated); read when a conversion asks for its text. The bytes are
  // referenced.
  static Cell nested_text(const char *bytes, std::uint32_t size) {
    Cell c;
    c.type_ = bytes[0] == '[' ? Json::arrayValue : Json::objectValue;
    c.s_ = bytes;
    c.n_ = size;
    return c;
  }

  Json::ValueType type() const { return type_; }
  bool isNull() const { return type_ == Json::nullValue; }
  bool isString() const { return type_ == Json::stringValue; }
  bool isArray() const { return type_ == Json::arrayValue; }
  bool isObject() const { return type_ == Json::objectValue; }
  // Valid for the type the cell holds (booleans read as 0/1 by the integer readers too).
  std::int64_t asInt64() const { return i_; }
  std::uint64_t asUInt64() const { return u_; }
  // A number held as text reads as the nearest double (an infinity beyond the range).
  double asDouble() const { return n_ == 0 ? d_ : text_to_double(s_, n_); }
  bool has_number_text() const { return type_ == Json::realValue && n_ > 0; }
  const char *number_data() const { return s_; }
  std::size_t number_size() const { return n_; }
  bool asBool() const { return i_ != 0; }
  const char *string_data() const { return s_; }
  std::size_t string_size() const { return n_; }
  // A nested value is either a JSON library value or its text.
  bool has_nested_text() const { return (isArray() || isObject()) && n_ > 0; }
  const char *nested_data() const { return s_; }
  std::size_t nested_size() const { return n_; }
  const Json::Value &nested_value() const { return *j_; }

 private:
  Cell(Json::ValueType type, std::int64_t i) : i_(i), type_(type) {}
  static double text_to_double(const char *text, std::size_t size);

  union {
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
    const char *s_;
    const Json::Value *j_;
  };
  // String size; for a real, its text's size (0: the double is held); for a nested value,
  // its text's size (0: a JSON library value).
  std::uint32_t n_ = 0;
  Json::ValueType type_ = Json::nullValue;
};

// The cells of one row; a column past the row's end reads as NULL.
class RowView {
 public:
  RowView() = default;
  RowView(const Cell *cells, std::size_t count) : cells_(cells), count_(count) {}
  std::size_t size() const { return count_; }
  const Cell &operator[](std::size_t index) const {
    static const Cell null_cell;
    return index < count_ ? cells_[index] : null_cell;
  }

 private:
  const Cell *cells_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace zodbc
