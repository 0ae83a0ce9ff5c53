#pragma once
// jsoncpp in the ways the driver uses it: compact bodies for requests, indented text for the
// log, and a bounded parse straight from a response buffer that never throws.

#include <json/json.h>

#include <string>

namespace zodbc {

// Compact text, as request bodies are sent.
std::string to_compact_json(const Json::Value &value);
// Indented text, for TRACE lines.
std::string to_pretty_json(const Json::Value &value);
// Parses [begin, end) with a nesting limit. On failure returns false with the reader's messages
// in errors (when given); never throws. The reader is built once per thread and reused.
bool parse_json(const char *begin, const char *end, Json::Value &out, std::string *errors);
inline bool parse_json(const std::string &text, Json::Value &out, std::string *errors) {
  return parse_json(text.data(), text.data() + text.size(), out, errors);
}

}  // namespace zodbc
