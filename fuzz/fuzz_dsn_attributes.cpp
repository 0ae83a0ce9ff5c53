// The ConfigDSNW attribute list: parse_attributes on the zero-separated UTF-8 list, and the
// whole of ConfigDSNW (UTF-16 conversion, the length of the list, its log copy with the password
// masked) with a request type that reaches no file.
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config_map.h"
#include "config/connect_string.h"
#include "config/dsn_setup.h"
#include "fuzz_support.h"
#include "util/utf_strings.h"

using namespace zodbc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  // Input bytes: the list with '\n' standing for the zero that ends each entry (a corpus one
  // can read), closed by the empty entry as the installer sends it.
  std::string list(reinterpret_cast<const char *>(data), size);
  for (char &c : list) {
    if (c == '\n') c = '\0';
  }
  list.push_back('\0');
  list.push_back('\0');

  ConfigMap map;
  const int count = parse_attributes(list, map);
  if (count < 0 || static_cast<size_t>(count) > size + 1)
    zfuzz::fail("parse_attributes counted more entries than the list can hold");
  (void)generate_connect_string(map);

  // The same list through ConfigDSNW as the installer passes it: UTF-16, double zero at the end.
  // Invalid UTF-8 cannot be turned into UTF-16; map each byte to one code unit instead, which
  // gives ConfigDSNW unpaired surrogates only through its own conversion (none here).
  utf16string wide;
  wide.reserve(list.size());
  for (unsigned char c : list) wide.push_back(static_cast<utf16char_t>(c));
  wide.push_back(0);
  const utf16string driver = utf8_to_utf16("ZODBC");
  const WORD kUnsupportedRequest = 4;
  if (config_dsn(nullptr, kUnsupportedRequest, driver.c_str(), wide.c_str()) != 0)
    zfuzz::fail("an unsupported request succeeded");
  (void)config_dsn(nullptr, kUnsupportedRequest, nullptr, wide.c_str());
  return 0;
}
