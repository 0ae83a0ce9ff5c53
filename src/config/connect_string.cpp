#include "config/connect_string.h"

#include <vector>

#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One ";"-separated segment of a connection string, as positions into its text.
struct Segment {
  std::size_t begin;        // first character of the segment
  std::size_t end;          // the ";" that ends it, or the end of the text
  std::size_t equals;       // the "=" after the name, or npos for a segment without one
  std::size_t value_end;    // end of the value's own text (closing brace included)
  bool unterminated_brace;  // a braced value that runs to the end of the text
};

// The position of the first character after begin that is no blank, or end.
std::size_t skip_blanks(const std::string &text, std::size_t begin, std::size_t end) {
  while (begin < end && is_blank(text[begin])) ++begin;
  return begin;
}

// Unquotes the braced value whose "{" is at text[open]: appends its characters to *value and
// returns the position after its closing brace, or npos when no brace closes it before end.
std::size_t unbrace(const std::string &text, std::size_t open, std::size_t end,
                    std::string *value) {
  std::size_t pos = open + 1;
  while (pos < end) {
    const char c = text[pos];
    if (c == '}') {
      if (pos + 1 < end && text[pos + 1] == '}') {
        if (value != nullptr) *value += '}';
        pos += 2;
        continue;
      }
      return pos + 1;
    }
    if (value != nullptr) *value += c;
    ++pos;
  }
  return std::string::npos;
}

// Splits the text into segments. A ";" inside a braced value does not end its segment.
std::vector<Segment> split_segments(const std::string &text) {
  std::vector<Segment> segments;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Segment seg{pos, text.size(), std::string::npos, text.size(), false};
    const std::size_t stop = text.find_first_of("=;", pos);
    if (stop != std::string::npos && text[stop] == '=') {
      seg.equals = stop;
      const std::size_t value_begin = skip_blanks(text, stop + 1, text.size());
      std::size_t search_from = value_begin;
      const bool braced = value_begin < text.size() && text[value_begin] == '{';
      if (braced) {
        const std::size_t closed = unbrace(text, value_begin, text.size(), nullptr);
        seg.unterminated_brace = closed == std::string::npos;
        search_from = seg.unterminated_brace ? text.size() : closed;
      }
      const std::size_t semicolon = text.find(';', search_from);
      seg.end = semicolon == std::string::npos ? text.size() : semicolon;
      seg.value_end = braced ? search_from : seg.end;
    } else {
      seg.end = stop == std::string::npos ? text.size() : stop;
      seg.value_end = seg.end;
    }
    segments.push_back(seg);
    pos = seg.end + 1;
  }
  return segments;
}

bool is_blank_segment(const std::string &text, const Segment &seg) {
  return skip_blanks(text, seg.begin, seg.end) == seg.end;
}

std::string segment_name(const std::string &text, const Segment &seg) {
  std::string name = text.substr(seg.begin, seg.equals - seg.begin);
  trim(name);
  to_upper(name);
  return name;
}

// Appends "key=value" pairs: DRIVER first when there is no DSN (a DSN-less string names its
// driver), then the known keys with values in table order.
std::string connect_string(const ConfigMap &config) {
  std::string out;
  auto append = [&](const char *name, const std::string &value) {
    if (!out.empty()) out += ';';
    out += name;
    out += '=';
    out += quote_attribute_value(value);
  };
  if (!has_config_attr_value(config, config_key(CK_DSN).name) &&
      has_config_attr_value(config, kDriverKey)) {
    append(kDriverKey, get_config_attr_value(config, kDriverKey));
  }
  std::size_t count = 0;
  const ConfigKey *keys = config_attr_names(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (has_config_attr_value(config, keys[i].name)) {
      append(keys[i].name, get_config_attr_value(config, keys[i].name));
    }
  }
  return out;
}

}  // namespace

std::string read_attribute_value(const std::string &text, std::size_t begin, std::size_t end,
                                 std::size_t *consumed) {
  const std::size_t first = skip_blanks(text, begin, end);
  if (first < end && text[first] == '{') {
    std::string value;
    const std::size_t closed = unbrace(text, first, end, &value);
    if (consumed != nullptr) *consumed = closed == std::string::npos ? end : closed;
    return value;
  }
  if (consumed != nullptr) *consumed = end;
  std::string value = text.substr(begin, end - begin);
  trim(value);
  return value;
}

std::string quote_attribute_value(const std::string &value) {
  const bool needs_braces = value.find(';') != std::string::npos ||
                            (!value.empty() && (value.front() == '{' || is_blank(value.front()) ||
                                                is_blank(value.back())));
  if (!needs_braces) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

ConfigMap parse_connect_string(const std::string &text) {
  ConfigMap config;
  for (const Segment &seg : split_segments(text)) {
    if (seg.equals == std::string::npos) {
      // Not a pair. Its text is not logged: it may be a mistyped secret.
      if (!is_blank_segment(text, seg)) {
        LOG_WARN("Ignoring %u characters of the connection string that hold no \"=\".",
                 static_cast<unsigned>(seg.end - seg.begin));
      }
      continue;
    }
    const std::string name = segment_name(text, seg);
    const std::string value = read_attribute_value(text, seg.equals + 1, seg.value_end);
    if (seg.unterminated_brace) {
      LOG_WARN("The braced value of attribute %s has no closing brace; it runs to the end.",
               name.c_str());
    } else if (skip_blanks(text, seg.value_end, seg.end) != seg.end) {
      LOG_WARN("Ignoring %u characters after the closing brace of attribute %s.",
               static_cast<unsigned>(seg.end - seg.value_end), name.c_str());
    }
    // The value is not logged: an unknown key may be a mistyped password key.
    LOG(" * Attribute %s", name.c_str());
    if (has_config_attr_value(config, name)) {
      LOG_WARN(
          "Attribute %s appears multiple times in connection attributes!  The last value will "
          "overwrite all previous values.",
          name.c_str());
    }
    set_config_attr_value(config, name, value);
  }
  migrate_config(config);
  return config;
}

std::string connect_string_keys(const std::string &text) {
  std::string out;
  for (const Segment &seg : split_segments(text)) {
    if (is_blank_segment(text, seg)) continue;
    if (!out.empty()) out += ", ";
    // Not a pair: it may be a mistyped secret, so not even a name is shown.
    out += seg.equals == std::string::npos ? std::string("?") : segment_name(text, seg);
  }
  return out;
}

std::string generate_connect_string(const ConfigMap &config) {
  return connect_string(config);
}

}  // namespace zodbc
