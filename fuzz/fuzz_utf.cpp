// The UTF helpers: UTF-8 <-> UTF-16 <-> UTF-32 conversion, repair and narrowing of 8-bit text,
// trimming, and bounded stores into application buffers. Invariants: valid text survives every
// round trip, the try_ forms agree with the throwing ones, and a store never writes past the
// buffer (the buffers are allocated exactly, so the address sanitizer sees any overrun).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "util/utf_strings.h"

using namespace zodbc;

namespace {

void check_store(const std::string &utf8, SQLSMALLINT buffer_length) {
  const size_t bytes = buffer_length > 0 ? static_cast<size_t>(buffer_length) : 1;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
  std::memset(buffer.get(), 0xAB, bytes);
  SQLSMALLINT length = -7;
  if (buffer_length < 0) {
    // A negative length is refused (HY090) before anything is written.
    bool refused = false;
    try {
      store_sqlwstr(reinterpret_cast<SQLWCHAR *>(buffer.get()), buffer_length, &length, utf8);
    } catch (const invalid_length_error &) {
      refused = true;
    }
    if (!refused) zfuzz::fail("store_sqlwstr took a negative buffer length");
    if (buffer[0] != 0xAB || length != -7) zfuzz::fail("a refused store wrote something");
    return;
  }
  bool fitted =
      store_sqlwstr(reinterpret_cast<SQLWCHAR *>(buffer.get()), buffer_length, &length, utf8);
  const utf16string wide = utf8_to_utf16(utf8);
  const size_t full = wide.size() * 2;
  // With a buffer the length is what was stored (terminator excluded); without room for a
  // terminator, the full length so that the application can size a buffer.
  const size_t units_room = buffer_length >= 2 ? static_cast<size_t>(buffer_length) / 2 : 0;
  const size_t expected = buffer_length >= 2 ? std::min(wide.size(), units_room - 1) * 2 : full;
  if (expected <= 32766 && static_cast<size_t>(length) != expected)
    zfuzz::fail("store_sqlwstr reported a wrong length");
  if (buffer_length >= 2) {
    // What was written: at most BufferLength/2 - 1 units and a terminator, nothing after.
    const size_t units = static_cast<size_t>(buffer_length) / 2;
    const size_t copied = std::min(wide.size(), units - 1);
    SQLWCHAR *w = reinterpret_cast<SQLWCHAR *>(buffer.get());
    if (std::memcmp(w, wide.data(), copied * 2) != 0) zfuzz::fail("stored text differs");
    if (w[copied] != 0) zfuzz::fail("stored text is not terminated");
    for (size_t b = (copied + 1) * 2; b < bytes; ++b) {
      if (buffer[b] != 0xAB) zfuzz::fail("store_sqlwstr wrote past the terminator");
    }
    if (fitted != (wide.size() < units)) zfuzz::fail("store_sqlwstr misreports truncation");
  } else {
    if (buffer[0] != 0xAB) zfuzz::fail("store_sqlwstr wrote into a buffer below 2 bytes");
  }
  // A null buffer only reports the length.
  SQLINTEGER length32 = -7;
  if (!store_sqlwstr(nullptr, static_cast<SQLINTEGER>(buffer_length), &length32, utf8))
    zfuzz::fail("store_sqlwstr with a null buffer reported truncation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  if (size == 0) return 0;
  const SQLSMALLINT buffer_length = static_cast<SQLSMALLINT>(static_cast<int8_t>(data[0]));
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);

  // The bytes as UTF-8.
  utf16string wide;
  const bool valid = try_utf8_to_utf16(bytes, wide);
  bool threw = false;
  try {
    utf16string w2 = utf8_to_utf16(bytes);
    if (w2 != wide) zfuzz::fail("utf8_to_utf16 and try_utf8_to_utf16 disagree");
  } catch (const utf_error &) {
    threw = true;
  }
  if (threw == valid) zfuzz::fail("try_utf8_to_utf16 and utf8_to_utf16 disagree on validity");
  std::string repaired = bytes;
  const bool changed = fix_utf8(repaired);
  if (changed == valid) zfuzz::fail("fix_utf8 changed valid text or kept invalid text");
  if (!try_utf8_to_utf16(repaired, wide)) zfuzz::fail("fix_utf8 left invalid UTF-8");
  if (!valid) {
    try {
      (void)utf8_to_ansi(bytes);
      zfuzz::fail("utf8_to_ansi accepted invalid UTF-8");
    } catch (const utf_error &) {
    }
  }
  {
    const std::string &text = valid ? bytes : repaired;
    utf16string w = utf8_to_utf16(text);
    if (utf16_to_utf8(w) != text) zfuzz::fail("UTF-8 -> UTF-16 -> UTF-8 changed the text");
    utf32string w32;
    utf8_to_utf32(text, w32);
    std::string back;
    utf32_to_utf8(w32, back);
    if (back != text) zfuzz::fail("UTF-8 -> UTF-32 -> UTF-8 changed the text");
    std::string ansi = utf8_to_ansi(text);
    if (ansi.size() > text.size()) zfuzz::fail("utf8_to_ansi grew the text");
    std::string t = text;
    trim(t);
    to_upper(t);
    std::string s = sqlwchar_to_utf8(w.c_str(), static_cast<SQLINTEGER>(w.size()));
    if (s != text) zfuzz::fail("sqlwchar_to_utf8 changed the text");
    check_store(text, buffer_length);
  }

  // The bytes as UTF-16 code units (an application's argument), possibly with unpaired
  // surrogates.
  const size_t units = (size - 1) / 2;
  std::unique_ptr<utf16char_t[]> input(new utf16char_t[units > 0 ? units : 1]);
  std::memcpy(input.get(), data + 1, units * 2);
  std::string utf8;
  const bool ok16 = try_utf16_to_utf8(input.get(), static_cast<std::uint32_t>(units), utf8);
  if (ok16) {
    utf16string back = utf8_to_utf16(utf8);
    if (back.size() != units || std::memcmp(back.data(), input.get(), units * 2) != 0)
      zfuzz::fail("UTF-16 -> UTF-8 -> UTF-16 changed the text");
  } else if (!utf8.empty()) {
    zfuzz::fail("a failed UTF-16 conversion left output");
  }
  // The bytes as UTF-32 code points.
  const size_t points = (size - 1) / 4;
  std::unique_ptr<utf32char_t[]> input32(new utf32char_t[points > 0 ? points : 1]);
  std::memcpy(input32.get(), data + 1, points * 4);
  try {
    std::string out;
    utf32_to_utf8(input32.get(), static_cast<std::uint32_t>(points), out);
  } catch (const utf_error &) {
  }
  return 0;
}
