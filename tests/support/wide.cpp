/*
 * Converts between UTF-8 and UTF-16 code units; U8 measures up to the terminating zero when the
 * length is negative and turns a null pointer into an empty string.
 */
#include "support/wide.h"

#include <utf8.h>

namespace ztest {

wstring16 W(const std::string &utf8) {
  std::u16string tmp;
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(tmp));
  return wstring16(tmp.begin(), tmp.end());
}

std::string U8(const SQLWCHAR *s, long len_units) {
  if (s == nullptr) return std::string();
  if (len_units < 0) {
    len_units = 0;
    while (s[len_units]) ++len_units;
  }
  std::string out;
  utf8::utf16to8(s, s + len_units, std::back_inserter(out));
  return out;
}

}  // namespace ztest
