/*
 * Cuts connection text into name and value pairs in two separate left-to-right scans, one filling
 * a ConfigMap and one copying the text for the log. Both find the first "=" from the current
 * position and then the next ";", so they cut at the same places.
 */
#include "config/connect_string.h"

#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

ConfigMap parse_connect_string(const std::string &text) {
  ConfigMap config;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t equals = text.find('=', pos);
    if (equals == std::string::npos) {
      // The rest cannot be a pair. Its text is not logged: it may be a mistyped secret.
      LOG_WARN("Ignoring %u trailing characters of the connection string that hold no \"=\".",
               static_cast<unsigned>(text.size() - pos));
      break;
    }
    std::string name = text.substr(pos, equals - pos);
    trim(name);
    to_upper(name);
    const std::size_t value_begin = equals + 1;
    std::size_t semicolon = text.find(';', value_begin);
    if (semicolon == std::string::npos) semicolon = text.size();
    std::string value = text.substr(value_begin, semicolon - value_begin);
    trim(value);
    // For "UID=bob;PWD=a=b" the first turn finds "=" at 3 and ";" at 7, so the next starts at 8.
    // There "=" is at 11, the value is "a=b", and the end of the text (15) stands in for ";": pos
    // becomes 16 and the loop ends.
    pos = semicolon + 1;

    LOG(" * Attribute name = \"%s\", value = \"%s\"", name.c_str(),
        is_secret_config_key(name) ? kSecretMask : value.c_str());
    if (has_config_attr_value(config, name)) {
      LOG_WARN(
          "Attribute %s appears multiple times in connection attributes!  The last value will "
          "overwrite all previous values.",
          name.c_str());
    }
    set_config_attr_value(config, name, value);
  }
  // Has to wait for the whole text: an SSLVersion that follows EnableTLS1.1 must be in the map
  // before the two are weighed.
  migrate_config(config);
  return config;
}

std::string mask_connect_string(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t equals = text.find('=', pos);
    if (equals == std::string::npos) {
      out.append(kSecretMask);
      break;
    }
    std::size_t semicolon = text.find(';', equals + 1);
    if (semicolon == std::string::npos) semicolon = text.size();
    out.append(text, pos, equals + 1 - pos);
    if (is_secret_config_key(text.substr(pos, equals - pos))) {
      out.append(kSecretMask);
    } else {
      out.append(text, equals + 1, semicolon - equals - 1);
    }
    // Puts back only a separator that was there, so the log shows whether the text ended in ";".
    if (semicolon < text.size()) out.push_back(';');
    pos = semicolon + 1;
  }
  return out;
}

}  // namespace zodbc
