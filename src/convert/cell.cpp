/*
 * Turns JSON library values into cells, copying scalars and referencing strings, arrays and
 * objects, and reads a number kept as text as a double.
 */
#include "convert/cell.h"

#include "convert/number_text.h"

namespace zodbc {

double Cell::text_to_double(const char *text, std::size_t size) {
  return number_text_to_double(text, size);
}

// Anything but an array is marked as an object, so callers pass only those two kinds. n_ stays 0,
// which tells readers that j_ is held and not the value's text.
Cell Cell::nested(const Json::Value *value) {
  Cell c;
  c.type_ = value->isArray() ? Json::arrayValue : Json::objectValue;
  c.j_ = value;
  return c;
}

Cell Cell::of(const Json::Value &value) {
  switch (value.type()) {
    case Json::nullValue:
      return Cell();
    case Json::intValue:
      return integer(value.asInt64());
    case Json::uintValue:
      return uinteger(value.asUInt64());
    case Json::realValue:
      return real(value.asDouble());
    case Json::booleanValue:
      return boolean(value.asBool());
    case Json::stringValue: {
      const char *begin = nullptr;
      const char *end = nullptr;
      // The library keeps string storage NUL-terminated.
      if (!value.getString(&begin, &end)) return string("", 0);
      return string(begin, static_cast<std::uint32_t>(end - begin));
    }
    case Json::arrayValue:
    case Json::objectValue:
      return nested(&value);
  }
  return Cell();
}

}  // namespace zodbc
