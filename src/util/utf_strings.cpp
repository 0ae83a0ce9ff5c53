// Text encoding and output-buffer helpers. See utf_strings.h.

#include "util/utf_strings.h"

#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace zodbc {

namespace {

// The switch names each kind and has no default; the return after it answers for a value outside
// the enumeration.
const char *utf_error_text(utf_error::kind_t kind) {
  switch (kind) {
    case utf_error::INVALID_UTF16:
      return "Invalid UTF-16 text in argument";
    case utf_error::INVALID_UTF8:
      return "Invalid UTF-8 text";
    case utf_error::INVALID_CODE_POINT:
      return "Invalid UTF-32 code point";
  }
  return "Invalid text";
}

// The full length of a text in bytes, capped at the largest even value of the length type.
template <typename LenT>
LenT capped_byte_length(std::size_t units) {
  // Clearing the lowest bit keeps the cap a whole number of two-byte units: 32767 becomes 32766
  // for a 16-bit length, 2147483647 becomes 2147483646 for a 32-bit one.
  constexpr std::size_t kMax =
      static_cast<std::size_t>(std::numeric_limits<LenT>::max()) & ~static_cast<std::size_t>(1);
  // Comparing with half the cap before multiplying means units * 2 cannot overflow. With a 16-bit
  // length, 16383 units give exactly 32766, and 16384 or more give the same capped value.
  return static_cast<LenT>(units > kMax / 2 ? kMax : units * 2);
}

// The common body of the store_sqlwstr overloads. LenT is deduced from the length pointer and
// decides only the cap; the text arrives already converted, so invalid UTF-8 has thrown before
// this runs.
template <typename LenT>
bool store_utf16(SQLWCHAR *buffer, long buffer_length, LenT *length, const utf16string &text) {
  // Comes before the null-buffer case, so a negative length throws even when only the length is
  // being asked for.
  check_buffer_length(buffer_length);
  const std::size_t units = text.size();
  if (buffer == nullptr) {
    // Nothing asked for but the length: report the full length so a buffer can be sized.
    if (length != nullptr) *length = capped_byte_length<LenT>(units);
    return true;
  }
  if (buffer_length < 2) {
    // Not even room for a terminator: write nothing.
    if (length != nullptr) *length = capped_byte_length<LenT>(units);
    return units == 0;
  }
  // An odd byte count loses its last byte: 7 bytes hold 3 units, which is 2 characters and the
  // terminator. The check above guarantees at least 1, so capacity - 1 below cannot wrap around.
  const std::size_t capacity = static_cast<std::size_t>(buffer_length / 2);  // >= 1
  const std::size_t stored = std::min(capacity - 1, units);
  // The copy of basic_strlcpy with capacity characters, by count so that an embedded NUL does
  // not make the stored text differ from the reported length.
  store_units(buffer, text.data(), stored);
  // After a cut this is the stored size, not the full one, so the caller learns of the truncation
  // from the result. The value fits LenT because it is at least 2 below buffer_length, which the
  // overloads take in the same type.
  if (length != nullptr) *length = static_cast<LenT>(stored * 2);
  return stored == units;
}

}  // namespace

utf_error::utf_error(kind_t kind)
    : odbc_error(ERR_GENERAL_ERROR, utf_error_text(kind)), kind_(kind) {}

invalid_length_error::invalid_length_error(long length)
    : odbc_error(ERR_INVALID_BUFFER_LENGTH,
                 "Invalid string or buffer length " + std::to_string(length)),
      length_(length) {}

// ---- Conversions ----

void utf16_to_utf8(const utf16char_t *input, std::uint32_t length, std::string &out) {
  ZASSERT(input != NULL);
  out.clear();
  // Iterating over a misaligned pointer would be undefined behaviour. The copy is passed to the
  // utf16string overload, whose own storage is aligned, so this branch is not entered again.
  if (reinterpret_cast<std::uintptr_t>(input) % alignof(utf16char_t) != 0) {
    // An application's text at an odd address: read through an aligned copy.
    utf16string aligned(length, 0);
    if (length > 0) std::memcpy(&aligned[0], input, length * sizeof(utf16char_t));
    utf16_to_utf8(aligned, out);
    return;
  }
  try {
    utf8::utf16to8(input, input + length, std::back_inserter(out));
  } catch (const utf8::exception &) {
    // The converter appends as it goes, so the text before the bad unit is already in out and has
    // to be removed to keep the promise of an empty output.
    out.clear();
    throw utf_error(utf_error::INVALID_UTF16);
  }
}

void utf16_to_utf8(const utf16string &input, std::string &out) {
  out.clear();
  try {
    utf8::utf16to8(input.begin(), input.end(), std::back_inserter(out));
  } catch (const utf8::exception &) {
    out.clear();
    throw utf_error(utf_error::INVALID_UTF16);
  }
}

std::string utf16_to_utf8(const utf16string &input) {
  std::string out;
  utf16_to_utf8(input, out);
  return out;
}

void utf8_to_utf16(const std::string &input, utf16string &out) {
  out.clear();
  try {
    utf8::utf8to16(input.begin(), input.end(), std::back_inserter(out));
  } catch (const utf8::exception &) {
    out.clear();
    throw utf_error(utf_error::INVALID_UTF8);
  }
}

utf16string utf8_to_utf16(const std::string &input) {
  utf16string out;
  utf8_to_utf16(input, out);
  return out;
}

void utf32_to_utf8(const utf32char_t *input, std::uint32_t length, std::string &out) {
  ZASSERT(input != NULL);
  out.clear();
  try {
    for (std::uint32_t i = 0; i < length; ++i) {
      // A negative wchar_t becomes a value far above U+10FFFF and is rejected.
      utf8::append(static_cast<std::uint32_t>(input[i]), std::back_inserter(out));
    }
  } catch (const utf8::exception &) {
    out.clear();
    throw utf_error(utf_error::INVALID_CODE_POINT);
  }
}

void utf32_to_utf8(const utf32string &input, std::string &out) {
  // data() is not null even for an empty string, so the assertion in the pointer overload holds.
  utf32_to_utf8(input.data(), static_cast<std::uint32_t>(input.size()), out);
}

void utf8_to_utf32(const std::string &input, utf32string &out) {
  out.clear();
  try {
    auto it = input.begin();
    while (it != input.end()) {
      // next decodes one code point, moves the iterator past it and throws on a malformed or
      // cut-off sequence.
      out.push_back(static_cast<utf32char_t>(utf8::next(it, input.end())));
    }
  } catch (const utf8::exception &) {
    out.clear();
    throw utf_error(utf_error::INVALID_UTF8);
  }
}

// Unlike utf16_to_utf8, which asserts on a null input, this accepts null and calls it a success
// only when length is 0. Only utf_error becomes false; other exceptions, such as std::bad_alloc,
// still reach the caller.
bool try_utf16_to_utf8(const utf16char_t *input, std::uint32_t length, std::string &out) {
  if (input == nullptr) {
    out.clear();
    return length == 0;
  }
  try {
    utf16_to_utf8(input, length, out);
    return true;
  } catch (const utf_error &) {
    return false;
  }
}

bool try_utf8_to_utf16(const std::string &input, utf16string &out) {
  try {
    utf8_to_utf16(input, out);
    return true;
  } catch (const utf_error &) {
    return false;
  }
}

std::string sqlwchar_to_utf8(const SQLWCHAR *s, SQLINTEGER len_or_nts) {
  std::string out;
  if (s == nullptr) return out;
  std::size_t length;
  // SQL_NTS is itself negative, so it must be tested before the general check for negative
  // lengths.
  if (len_or_nts == SQL_NTS) {
    length = basic_strlen(s);
  } else if (len_or_nts < 0) {
    throw invalid_length_error(len_or_nts);
  } else {
    length = static_cast<std::size_t>(len_or_nts);
  }
  utf16_to_utf8(s, static_cast<std::uint32_t>(length), out);
  return out;
}

// One malformed sequence makes the whole string be re-encoded, valid parts included: in such a
// string the bytes C3 A9 come out as C3 83 C2 A9.
bool fix_utf8(std::string &s) {
  if (utf8::is_valid(s.begin(), s.end())) return false;
  std::string fixed;
  // A byte from 80 to FF becomes two bytes and a lower one stays single, so twice the size is
  // always enough.
  fixed.reserve(s.size() * 2);
  // The loop variable must be unsigned: where char is signed, byte E9 would widen to FFFFFFE9,
  // which append rejects, instead of U+00E9.
  for (unsigned char byte : s) {
    utf8::append(static_cast<std::uint32_t>(byte), std::back_inserter(fixed));
  }
  s.swap(fixed);
  return true;
}

std::string utf8_to_ansi(const std::string &s) {
  try {
    const auto code_points = utf8::distance(s.begin(), s.end());
    // The counts are equal only when every code point takes one byte, which means pure ASCII. The
    // counting also validates the whole text, so invalid input throws here.
    if (static_cast<std::size_t>(code_points) == s.size()) return s;
    std::string out;
    out.reserve(static_cast<std::size_t>(code_points));
    auto it = s.begin();
    while (it != s.end()) {
      // U+00E9 becomes the byte E9; a code point above U+00FF keeps only its low byte, so U+20AC
      // becomes AC.
      out.push_back(static_cast<char>(utf8::next(it, s.end()) & 0xFF));
    }
    return out;
  } catch (const utf8::exception &) {
    throw utf_error(utf_error::INVALID_UTF8);
  }
}

// ---- String utilities ----

void trim(std::string &s) {
  static const char kBlanks[] = " \t\r\n";
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string::npos) return;  // empty, or only blanks: unchanged
  const std::size_t last = s.find_last_not_of(kBlanks);
  // The tail goes first, because erasing the front would shift the position held in last.
  s.erase(last + 1);
  s.erase(0, first);
}

void to_upper(std::string &s) {
  // toupper is defined only for unsigned char values and EOF, hence the inner cast. The result
  // follows the C locale in force, unlike ascii_iequals.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void to_lower(std::string &s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool ascii_iequals(const char *a, std::size_t alen, const char *b, std::size_t blen) {
  if (alen != blen) return false;
  for (std::size_t i = 0; i < alen; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only A to Z are folded, so bytes of multi-byte characters must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
  // find would match an empty text at every position, and with an empty replacement the loop would
  // never advance.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Stepping over the inserted text makes the loop end even when to contains from: replacing "a"
    // with "aa" turns "aba" into "aabaa".
    pos += to.size();
  }
}

// ---- Strings into application buffers ----

bool store_sqlwstr(SQLWCHAR *buffer, SQLSMALLINT BufferLength, SQLSMALLINT *length,
                   const std::string &text) {
  // The 16-bit length pointer makes LenT SQLSMALLINT, so a reported full length stops at 32766.
  return store_utf16(buffer, BufferLength, length, utf8_to_utf16(text));
}

bool store_sqlwstr(SQLWCHAR *buffer, SQLSMALLINT BufferLength, SQLSMALLINT *length,
                   const char *text) {
  // The explicit std::string selects the overload above; passing the char pointer on would call
  // this function again without end.
  return store_sqlwstr(buffer, BufferLength, length, std::string(text != nullptr ? text : ""));
}

bool store_sqlwstr(SQLWCHAR *buffer, SQLINTEGER BufferLength, SQLINTEGER *length,
                   const std::string &text) {
  // Here LenT is SQLINTEGER, so a text of 20000 characters reports its full 40000 bytes where the
  // 16-bit form would report 32766.
  return store_utf16(buffer, BufferLength, length, utf8_to_utf16(text));
}

bool store_sqlwstr(SQLWCHAR *buffer, SQLINTEGER BufferLength, SQLINTEGER *length,
                   const char *text) {
  return store_sqlwstr(buffer, BufferLength, length, std::string(text != nullptr ? text : ""));
}

}  // namespace zodbc
