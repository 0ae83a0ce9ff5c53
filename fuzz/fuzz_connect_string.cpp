// parse_connect_string and what reads its result: the output connection string, the log
// rendering and the typed readers of every known key. Invariants: the output string parses back
// to the same known values, and no log line carries the password.
#include <cstdint>
#include <string>

#include "config/config_map.h"
#include "config/connect_string.h"
#include "fuzz_support.h"
#include "util/utf_strings.h"

using namespace zodbc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  const std::string text(reinterpret_cast<const char *>(data), size);
  ConfigMap map = parse_connect_string(text);

  const std::string out = generate_connect_string(map);
  const std::string dump = dump_config(map);
  for (const char *key : {"ServerPort", "ProxyPort", "DiagMsgMaxLength", "QueryBatchSize"}) {
    (void)get_int_config_attr(map, key, 0);
  }
  for (const char *key : {"UseSSL", "SSLVerifyServer", "UseUTF8", "Logging", "BufferLogWrites",
                          "TraceLibCurl", "BypassApiGateway", "EnableTLS1.1"}) {
    (void)get_bool_config_attr(map, key, true);
  }
  (void)is_config_complete(map);

  // The log rendering never shows the password, whatever else the map holds.
  if (map.count("PWD") != 0) {
    ConfigMap marked = map;
    set_config_attr_value(marked, "PWD", "\x01pwd-marker\x02");
    if (dump.find("pwd-marker") == std::string::npos &&
        dump_config(marked).find("pwd-marker") != std::string::npos)
      zfuzz::fail("dump_config shows the password");
  }

  // The output connection string is itself a connection string that gives the same values for
  // every key it holds: values with ";", braces or blanks at their ends are braced.
  ConfigMap again = parse_connect_string(out);
  if (generate_connect_string(again) != out)
    zfuzz::fail("output connection string does not parse back to itself: " + out);

  // The log form of the string as given (its key names, upper-cased) never shows a value of
  // eight characters or more that appears nowhere else in the text, whatever its case. A value
  // with a '}' stands braced in the text as '}}', so the text may hold it as given only in
  // another key's value.
  const std::string keys = connect_string_keys(text);
  std::string upper_text = text;
  to_upper(upper_text);
  for (const auto &entry : map) {
    std::string value = entry.second;
    // ", " joins the names: a value holding it could be made of two of them, one ending in ','
    // of a name and the joiner, one beginning with a blank of the joiner and a name.
    if (value.size() < 8 || value.find_first_of("}") != std::string::npos ||
        value.find(", ") != std::string::npos || value.back() == ',' || value.front() == ' ')
      continue;
    to_upper(value);
    if (upper_text.find(value) == upper_text.rfind(value) && keys.find(value) != std::string::npos)
      zfuzz::fail("connect_string_keys shows a value");
  }

  ConfigMap target;
  set_config_attr_value(target, "UID", "someone");
  combine_configs(map, target);
  (void)migrate_config(target);
  return 0;
}
