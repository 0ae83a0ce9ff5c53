// parse_connect_string and what reads its result: the output connection string, the log
// rendering and the typed readers of every known key. Invariants: the output string parses back
// to the same known values, and no log line carries the password.
#include <cstdint>
#include <string>

#include "config/config_map.h"
#include "config/connect_string.h"
#include "fuzz_support.h"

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

  // The log form of the string as given never shows a password of eight characters or more
  // that appears nowhere else in the text. A password with a '*' may match the mask itself, or
  // the mask with the text around it; one with a '}' stands braced in the text as '}}', so the
  // text may hold it as given only in another key's value.
  if (map.count("PWD") != 0 && map.at("PWD").size() >= 8 &&
      map.at("PWD").find_first_of("*}") == std::string::npos) {
    const std::string &secret = map.at("PWD");
    const std::string masked = mask_connect_string(text);
    if (text.find(secret) == text.rfind(secret) && masked.find(secret) != std::string::npos)
      zfuzz::fail("mask_connect_string shows the password");
  }

  ConfigMap target;
  set_config_attr_value(target, "UID", "someone");
  combine_configs(map, target);
  (void)migrate_config(target);
  return 0;
}
