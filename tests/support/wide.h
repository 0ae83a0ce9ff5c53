#pragma once
// UTF-8 <-> SQLWCHAR conversions for tests (kept apart from the driver's own helpers, so a fault
// there cannot hide itself in the tests).

#include <sqltypes.h>

#include <string>

namespace ztest {

using wstring16 = std::basic_string<SQLWCHAR>;

wstring16 W(const std::string &utf8);
std::string U8(const SQLWCHAR *s, long len_units = -1);
inline std::string U8(const wstring16 &s) {
  return U8(s.data(), static_cast<long>(s.size()));
}

}  // namespace ztest
