// Values from the service that the driver puts into headers and URLs: which ones pass.
#include <gtest/gtest.h>

#include <string>

#include "connection/service_values.h"

using namespace zodbc;

TEST(ServiceValues, TokensIdsAndUrlsOutsideTheirGrammarAreRefused) {
  struct Case {
    std::string value;
    bool token, id, url_safe;
  } cases[] = {
      {"23a20684fb3d5796", true, true, true},
      {"eyJhbGciOi.eyJzdWIiOi.SflKxw-_~", true, true, true},  // a JWT
      {"abc+/def==", true, false, true},                      // base64: a token, no segment
      {"", false, false, true},
      {"=abc", false, false, true},
      {"ab=c", false, false, true},
      {"tok\r\nX-Injected: yes", false, false, false},
      {"tok en", false, false, false},
      {"tok\t", false, false, false},
      {std::string("to\0k", 4), false, false, false},
      {"tok\x7f", false, false, false},
      // A token may hold dots and slashes (it only goes into a header); an id may not.
      {"..", true, false, true},
      {".", true, false, true},
      {"../../oauth2/token/x", true, false, true},
      {"p1?x=1", false, false, true},
      {"b\xc3\xbc"
       "cher",
       false, false, true},  // bytes above 0x7F may stand in a URL
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_bearer_token(c.value), c.token);
    EXPECT_EQ(is_path_segment_id(c.value), c.id);
    EXPECT_EQ(!has_control_or_space(c.value), c.url_safe);
  }
}
