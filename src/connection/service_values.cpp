#include "connection/service_values.h"

namespace zodbc {

namespace {

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_unreserved(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

bool is_bearer_token(const std::string &value) {
  size_t i = 0;
  while (i < value.size() && (is_unreserved(value[i]) || value[i] == '+' || value[i] == '/')) ++i;
  if (i == 0) return false;
  while (i < value.size() && value[i] == '=') ++i;
  return i == value.size();
}

bool is_path_segment_id(const std::string &value) {
  if (value.empty() || value == "." || value == "..") return false;
  for (char c : value) {
    if (!is_unreserved(c)) return false;
  }
  return true;
}

bool is_visible_ascii(const std::string &value) {
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
}

bool has_control_or_space(const std::string &value) {
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace zodbc
