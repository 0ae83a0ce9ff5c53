// The character forms the conversions write digit by digit against what snprintf wrote before
// (tests/support/text_forms_reference.h): the input read as a date/time text (every form the
// reader takes, formatted as each kind), the same text as a date/time column's ODBC form, and
// its first sixteen bytes as two 64-bit integers, signed and unsigned. Any difference is a
// failure.
#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/support/text_forms_reference.h"
#include "convert/cell.h"
#include "convert/datetime_text.h"
#include "convert/json_text.h"
#include "fuzz_support.h"

using namespace zodbc;

namespace {

std::string text_of(const Cell &cell) {
  const JsonText t(cell);
  return std::string(t.data(), t.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  zfuzz::init_once();
  DateTimeFields f;
  if (parse_datetime_text(reinterpret_cast<const char *>(data), size, f)) {
    for (const DateTimeKind kind :
         {DateTimeKind::kDate, DateTimeKind::kTime, DateTimeKind::kTimestamp}) {
      char out[kDateTimeTextMax];
      const std::size_t n = format_datetime_odbc(f, kind, out);
      const std::string want = zref::datetime_odbc(f, kind);
      if (std::string(out, n) != want)
        zfuzz::fail("date/time text " + std::string(out, n) + " where snprintf wrote " + want);
    }
  }
  // The same text as a date/time column's ODBC form, the usual shapes taken by a shortcut.
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (const DateTimeKind kind :
       {DateTimeKind::kDate, DateTimeKind::kTime, DateTimeKind::kTimestamp}) {
    std::string want;
    const bool read = zref::datetime_text_odbc(text, kind, want);
    char out[kDateTimeTextMax];
    std::size_t n = 0;
    if (datetime_text_as_odbc(text.data(), text.size(), kind, out, n) != read)
      zfuzz::fail("date/time column text read differently: " + text);
    if (read && std::string(out, n) != want)
      zfuzz::fail("date/time column text " + std::string(out, n) + " where snprintf wrote " + want);
  }
  std::uint64_t words[2] = {0, 0};
  std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  for (const std::uint64_t u : words) {
    const auto i = static_cast<std::int64_t>(u);
    if (text_of(Cell::integer(i)) != zref::integer_text(i))
      zfuzz::fail("integer text of " + zref::integer_text(i));
    if (text_of(Cell::uinteger(u)) != zref::integer_text(u))
      zfuzz::fail("unsigned integer text of " + zref::integer_text(u));
  }
  return 0;
}
