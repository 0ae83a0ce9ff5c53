#pragma once
// The text form of a JSON column value, as the character, numeric and date/time targets see it:
// strings as they are, integers in decimal, reals in the JSON library's number form, booleans
// "true"/"false", arrays and objects as compact JSON. Strings are referenced, not copied.

#include <cstddef>
#include <string>

#include "convert/cell.h"

namespace zodbc {

class JsonText {
 public:
  // The value must outlive this object when it is a string (its bytes are referenced).
  explicit JsonText(const Cell &value);
  explicit JsonText(const Json::Value &value) : JsonText(Cell::of(value)) {}
  JsonText(const JsonText &) = delete;
  JsonText &operator=(const JsonText &) = delete;

  // Always followed by a NUL byte (the text itself may hold NULs of its own).
  const char *data() const { return data_; }
  std::size_t size() const { return size_; }
  bool equals(const char *literal) const;

 private:
  void set_owned();

  const char *data_ = "";
  std::size_t size_ = 0;
  char small_[48];     // integers and reals: no allocation
  std::string owned_;  // reals, arrays, objects
};

}  // namespace zodbc
