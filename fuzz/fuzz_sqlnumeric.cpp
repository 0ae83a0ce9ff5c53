// string_to_sqlnumeric and sqlnumeric_to_string. Invariants: a text that converts prints back
// to the same number; any structure prints to a text that converts back to the same number
// unless it needs more digits than the structure may carry.
#include <sqltypes.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "convert/sqlnumeric.h"
#include "fuzz_support.h"

using namespace zodbc;

namespace {

using u128 = unsigned __int128;

struct Number {
  bool negative = false;
  u128 magnitude = 0;
  int scale = 0;
};

Number normalised(const SQL_NUMERIC_STRUCT &n) {
  Number out;
  for (int i = 15; i >= 0; --i) out.magnitude = (out.magnitude << 8) | n.val[i];
  out.scale = n.scale;
  out.negative = n.sign == 0 && out.magnitude != 0;
  while (out.magnitude != 0 && out.magnitude % 10 == 0) {
    out.magnitude /= 10;
    --out.scale;
  }
  if (out.magnitude == 0) out.scale = 0;
  return out;
}

bool same(const Number &a, const Number &b) {
  return a.negative == b.negative && a.magnitude == b.magnitude && a.scale == b.scale;
}

int digits(u128 v) {
  int n = 0;
  do {
    ++n;
    v /= 10;
  } while (v != 0);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  if (size == 0) return 0;
  // First byte 0: the rest is a structure; otherwise the whole input is text.
  if (data[0] == 0 && size >= 1 + sizeof(SQL_NUMERIC_STRUCT)) {
    SQL_NUMERIC_STRUCT n;
    std::memcpy(&n, data + 1, sizeof n);
    n.sign = n.sign & 1;
    std::string text;
    sqlnumeric_to_string(&n, text);
    if (text.empty()) zfuzz::fail("empty text for a structure");
    SQL_NUMERIC_STRUCT back;
    StrToSQLNumericStatus st = string_to_sqlnumeric(text, &back);
    const Number want = normalised(n);
    if (st == STRTONUM_INVALID) zfuzz::fail("printed numeric is not a number: " + text);
    if (st == STRTONUM_OK && !same(normalised(back), want))
      zfuzz::fail("numeric does not survive text: " + text);
    if (st == STRTONUM_TRUNCATED && digits(want.magnitude) <= kMaxNumericDigits &&
        want.scale >= -127 && want.scale <= 127 && text.size() < 120)
      zfuzz::fail("a representable numeric was refused: " + text);
    return 0;
  }

  const char *text = reinterpret_cast<const char *>(data);
  SQL_NUMERIC_STRUCT n;
  std::memset(&n, 0x5C, sizeof n);
  const StrToSQLNumericStatus st = string_to_sqlnumeric(text, size, &n);
  if (st != STRTONUM_OK) {
    if (st != STRTONUM_TRUNCATED && st != STRTONUM_INVALID) zfuzz::fail("unknown status");
    return 0;
  }
  // Accepted text is "-"? digits with at most one ".".
  size_t i = text[0] == '-' ? 1 : 0;
  int points = 0, digit_count = 0;
  for (; i < size; ++i) {
    if (text[i] == '.') {
      ++points;
    } else if (text[i] >= '0' && text[i] <= '9') {
      ++digit_count;
    } else {
      zfuzz::fail("accepted a character outside the number syntax");
    }
  }
  if (points > 1 || digit_count == 0) zfuzz::fail("accepted a malformed number");
  if (n.precision != 0) zfuzz::fail("precision is not 0");
  std::string printed;
  sqlnumeric_to_string(&n, printed);
  SQL_NUMERIC_STRUCT back;
  if (string_to_sqlnumeric(printed, &back) != STRTONUM_OK || !same(normalised(back), normalised(n)))
    zfuzz::fail("number does not survive a round trip: " + printed);
  return 0;
}
