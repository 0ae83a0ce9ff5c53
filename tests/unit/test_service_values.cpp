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

// A gateway's preferred entry read as the start of a URL: scheme, host and port as given.
TEST(ServiceValues, EntryHintsAreReadAsTheStartOfAUrl) {
  struct Case {
    std::string hint;
    bool ok;
    std::string scheme, host;
    int port;
  } cases[] = {
      {"https://localhost:47324", true, "https", "localhost", 47324},
      {"ahttps.localhost", true, "", "ahttps.localhost", 0},
      {"hostB", true, "", "hostB", 0},
      {"https://hostB", true, "https", "hostB", 0},
      {"HTTP://hostB:80/", true, "http", "hostB", 80},
      {"10.0.0.7:8443", true, "", "10.0.0.7", 8443},
      {"https://[::1]:8443", true, "https", "[::1]", 8443},
      {"[fe80::1]", true, "", "[fe80::1]", 0},
      {"", false, "", "", 0},
      {"https://", false, "", "", 0},
      {"ftp://hostB", false, "", "", 0},
      {"https://user:pw@hostB", false, "", "", 0},
      {"hostB/path", false, "", "", 0},
      {"hostB?x=1", false, "", "", 0},
      {"hostB:", false, "", "", 0},
      {"hostB:0", false, "", "", 0},
      {"hostB:65536", false, "", "", 0},
      {"hostB:123456", false, "", "", 0},
      {"hostB:8x", false, "", "", 0},
      {"hostB:1:2", false, "", "", 0},
      {"[::1", false, "", "", 0},
      {"[::1]x", false, "", "", 0},
      {"host B", false, "", "", 0},
      {"host\r\nX: y", false, "", "", 0},
      {"host\\evil", false, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hint);
    EntryHint entry;
    ASSERT_EQ(parse_entry_hint(c.hint, entry), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(entry.scheme, c.scheme);
    EXPECT_EQ(entry.host, c.host);
    EXPECT_EQ(entry.port, c.port);
  }
}
