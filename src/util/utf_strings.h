#pragma once
// Text encoding and output-buffer helpers: UTF-16 <-> UTF-8 <-> UTF-32
// conversion (validated by utfcpp), repair and narrowing of 8-bit text, small string utilities,
// bounded copies and lengths of zero-terminated buffers, string stores into application buffers
// with truncation reporting, and typed stores and reads through application pointers.
//
// Units: a "character" is one UTF-16 code unit in UTF-16 buffers and one byte in 8-bit buffers.
//
// Decisions for the cases the contracts below leave open:
//
// * Failed conversions. A conversion of invalid input (an unpaired surrogate from an
//   application, invalid UTF-8 from the service or in an attribute value, a UTF-32 value that is
//   a surrogate or above U+10FFFF) never ends the process: it throws utf_error. utf_error is an
//   odbc_error with the identifier ERR_GENERAL_ERROR, so the entry-point frame (run_guarded)
//   turns it into one HY000 record on the handle of the call, with the text of the error
//   ("Invalid UTF-16 text in argument", "Invalid UTF-8 text", "Invalid UTF-32 code point"). The
//   output string of a failed conversion is left empty. The try_ helpers report failure through
//   their result instead.
//
// * sqlwchar_to_utf8 (the convenience of entry points for a SQLWCHAR argument and its length in
//   characters): a null pointer is empty text, SQL_NTS is resolved with basic_strlen, any other
//   negative length throws invalid_length_error, an odbc_error with ERR_INVALID_BUFFER_LENGTH,
//   which the frame reports as HY090 "Invalid string or buffer length".
//
// * Application buffers need not be aligned for their type (a wide string at an odd address):
//   every read and write of their units goes through memcpy.
//
// * store_sqlwstr, beyond the ordinary cases:
//   - null buffer: nothing is written through it; the length pointer receives the full length of
//     the text in bytes (UTF-16 units x 2) so that the application can size a buffer, and the
//     result is true (nothing was asked for, so nothing was cut);
//   - a negative BufferLength throws invalid_length_error (HY090), nothing written;
//   - buffer given but BufferLength below 2 (0 or 1): nothing is written, not even a
//     terminator; the length pointer receives the full length in bytes; the result is false
//     unless the text is empty;
//   - a full length that does not fit the length pointer's type is capped at the largest even
//     value of that type (32766 for 16 bits).
//   The two overloads with a 32-bit length pointer take a 32-bit BufferLength (the 16-bit ones a
//   16-bit one); for every 16-bit value they behave identically, and they do
//   not wrap the buffer sizes of SQLGetConnectAttrW, SQLGetStmtAttrW and SQLGetDescFieldW.
//   A text with an embedded NUL is copied whole, within the same bounds.
//
// * basic_strlcpy: a size of 0 or below writes nothing (dst may then be null).
//
// * read_value with SQL_IS_POINTER and a null ValuePtr reads nothing, stores T{} and returns
//   false.

#include <sqlext.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "diag/odbc_error.h"
#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

// The ODBC wide character of unixODBC (unsigned short), so that SQLWCHAR pointers pass without
// casts everywhere.
using utf16char_t = SQLWCHAR;
static_assert(sizeof(utf16char_t) == 2 && std::is_unsigned<utf16char_t>::value,
              "utf16char_t is a 16-bit unsigned code unit");
// The platform's wide character type (32 bits on Linux).
using utf32char_t = wchar_t;
static_assert(sizeof(utf32char_t) == 4, "utf32char_t is a 32-bit code point");

using utf16string = std::basic_string<utf16char_t>;
using utf32string = std::basic_string<utf32char_t>;

// ---- Errors ----

// A conversion of invalid UTF-16, UTF-8 or UTF-32 input. Reported by the frame as HY000.
class utf_error : public odbc_error {
 public:
  enum kind_t { INVALID_UTF16, INVALID_UTF8, INVALID_CODE_POINT };
  explicit utf_error(kind_t kind);
  kind_t kind() const { return kind_; }

 private:
  kind_t kind_;
};

// A negative string or buffer length other than SQL_NTS. Reported by the frame as HY090
// "Invalid string or buffer length".
class invalid_length_error : public odbc_error {
 public:
  explicit invalid_length_error(long length);
  long length() const { return length_; }

 private:
  long length_;
};

// An entry point's output buffer length: a negative one throws invalid_length_error.
inline void check_buffer_length(long length) {
  if (length < 0) throw invalid_length_error(length);
}

// ---- Conversions (all throw utf_error on invalid input and leave out empty) ----

// Exactly length code units of input (a NUL unit inside the range is converted like any other);
// callers resolve SQL_NTS first with basic_strlen. input must not be null.
void utf16_to_utf8(const utf16char_t *input, std::uint32_t length, std::string &out);
void utf16_to_utf8(const utf16string &input, std::string &out);
std::string utf16_to_utf8(const utf16string &input);

void utf8_to_utf16(const std::string &input, utf16string &out);
utf16string utf8_to_utf16(const std::string &input);

void utf32_to_utf8(const utf32char_t *input, std::uint32_t length, std::string &out);
void utf32_to_utf8(const utf32string &input, std::string &out);

void utf8_to_utf32(const std::string &input, utf32string &out);

// Non-throwing forms: false (and out empty) on invalid input.
bool try_utf16_to_utf8(const utf16char_t *input, std::uint32_t length, std::string &out);
bool try_utf8_to_utf16(const std::string &input, utf16string &out);

// An application's SQLWCHAR argument and its length in characters, as UTF-8: null is empty,
// SQL_NTS means zero-terminated, another negative length throws invalid_length_error; invalid
// UTF-16 throws utf_error.
std::string sqlwchar_to_utf8(const SQLWCHAR *s, SQLINTEGER len_or_nts);

// Valid UTF-8: unchanged, false. Otherwise every byte is taken as an ISO 8859-1 character and
// the whole string re-encoded as UTF-8; true.
bool fix_utf8(std::string &s);

// Pure ASCII: a copy. Otherwise the lowest 8 bits of each code point as one byte. Invalid UTF-8
// throws utf_error.
std::string utf8_to_ansi(const std::string &s);

// ---- String utilities (in place, on UTF-8 strings) ----

// Removes leading and trailing " \t\r\n"; a string made only of those is left unchanged.
void trim(std::string &s);
// Byte by byte with toupper/tolower.
void to_upper(std::string &s);
void to_lower(std::string &s);
// Every occurrence of from, left to right; replaced text is not searched again. An empty from
// changes nothing.
void replace_all(std::string &s, const std::string &from, const std::string &to);
// Equal ignoring the case of ASCII letters (whatever the locale): protocol names and keys.
bool ascii_iequals(const char *a, std::size_t alen, const char *b, std::size_t blen);

// ---- Zero-terminated buffers (CharT: char or utf16char_t) ----

// Unit i of s, which need not be aligned for CharT.
template <typename CharT>
CharT unit_at(const CharT *s, std::size_t i) {
  CharT c;
  std::memcpy(&c, reinterpret_cast<const unsigned char *>(s) + i * sizeof(CharT), sizeof(CharT));
  return c;
}

// Units before the first 0.
template <typename CharT>
std::size_t basic_strlen(const CharT *s) {
  ZASSERT(s != NULL);
  std::size_t n = 0;
  while (unit_at(s, n) != 0) ++n;
  return n;
}

// Length of a list of zero-terminated strings closed by an empty string, in units, both final
// 0 units included: the empty list (0, 0) has length 2, the list a, b has length 5.
template <typename CharT>
std::size_t basic_szzlen(const CharT *s) {
  ZASSERT(s != NULL);
  std::size_t i = 0;
  while (!(unit_at(s, i) == 0 && unit_at(s, i + 1) == 0)) ++i;
  return i + 2;
}

// Stores n units of src followed by a terminator at dst, byte by byte: an application's buffer
// (a wide string at an odd address, for one) need not be aligned for its type.
template <typename CharT>
void store_units(CharT *dst, const CharT *src, std::size_t n) {
  auto *out = reinterpret_cast<unsigned char *>(dst);
  if (n > 0) std::memcpy(out, src, n * sizeof(CharT));
  std::memset(out + n * sizeof(CharT), 0, sizeof(CharT));
}

// Copies at most size - 1 units of src and terminates dst when size is above 0; writes nothing
// when size is 0 or negative. Returns the length of src in units: a result of size or more
// means the text was cut.
template <typename CharT>
std::size_t basic_strlcpy(CharT *dst, const CharT *src, std::ptrdiff_t size) {
  ZASSERT(src != NULL);
  const std::size_t len = basic_strlen(src);
  if (size <= 0) return len;
  ZASSERT(dst != NULL);
  const std::size_t n =
      len < static_cast<std::size_t>(size - 1) ? len : static_cast<std::size_t>(size - 1);
  store_units(dst, src, n);
  return len;
}

// ---- Strings into application buffers ----

// Stores text (UTF-8) as UTF-16 into buffer (BufferLength bytes): at most BufferLength / 2 - 1
// characters and a terminator. *length (when given) receives the number of bytes stored,
// terminator excluded. True when the whole text fitted. See the header comment for a null
// buffer and BufferLength below 2. Invalid UTF-8 throws utf_error (nothing written).
bool store_sqlwstr(SQLWCHAR *buffer, SQLSMALLINT BufferLength, SQLSMALLINT *length,
                   const std::string &text);
bool store_sqlwstr(SQLWCHAR *buffer, SQLSMALLINT BufferLength, SQLSMALLINT *length,
                   const char *text);
bool store_sqlwstr(SQLWCHAR *buffer, SQLINTEGER BufferLength, SQLINTEGER *length,
                   const std::string &text);
bool store_sqlwstr(SQLWCHAR *buffer, SQLINTEGER BufferLength, SQLINTEGER *length,
                   const char *text);  // a null text is empty

// ---- Typed stores through application pointers (nothing when the pointer is null) ----

inline void store_sqlsmallint(SQLSMALLINT *p, SQLSMALLINT v) {
  if (p != nullptr) *p = v;
}
inline void store_sqlusmallint(SQLUSMALLINT *p, SQLUSMALLINT v) {
  if (p != nullptr) *p = v;
}
inline void store_sqlinteger(SQLINTEGER *p, SQLINTEGER v) {
  if (p != nullptr) *p = v;
}
inline void store_sqluinteger(SQLUINTEGER *p, SQLUINTEGER v) {
  if (p != nullptr) *p = v;
}
inline void store_sqlulen(SQLULEN *p, SQLULEN v) {
  if (p != nullptr) *p = v;
}

// One object of type T at ptr (an application's untyped ValuePtr; copied bytewise, so any
// alignment is fine).
template <typename T>
void store_value(SQLPOINTER ptr, T value) {
  static_assert(std::is_integral<T>::value || std::is_pointer<T>::value,
                "store_value stores integers and pointer values");
  if (ptr != nullptr) std::memcpy(ptr, &value, sizeof(T));
}

// base[index] = value (an element of an application array of lengths or indicators).
inline void SetPtrValue(SQLLEN *base, SQLINTEGER index, SQLULEN value) {
  if (base != nullptr) base[index] = static_cast<SQLLEN>(value);
}

// ---- Reading attribute values ----

// StringLength SQL_IS_POINTER: the value is the T that ValuePtr points to. Otherwise ValuePtr's
// own bits are the value, narrowed to T. Logs which at TRACE. False only for SQL_IS_POINTER with
// a null ValuePtr (out = T{}).
template <typename T>
bool read_value(SQLPOINTER ValuePtr, SQLINTEGER StringLength, T &out, const char *name) {
  static_assert(std::is_same<T, SQLINTEGER>::value || std::is_same<T, SQLSMALLINT>::value ||
                    std::is_same<T, SQLUINTEGER>::value || std::is_same<T, SQLLEN>::value ||
                    std::is_same<T, SQLULEN>::value || std::is_same<T, SQLUSMALLINT>::value,
                "read_value reads 16-, 32- and 64-bit integers");
  if (name == nullptr) name = "(unnamed)";
  if (StringLength == SQL_IS_POINTER) {
    TRACE("%s value is pointed to by ValuePtr", name);
    if (ValuePtr == nullptr) {
      out = T{};
      return false;
    }
    std::memcpy(&out, ValuePtr, sizeof(T));
  } else {
    TRACE("%s value is contained in ValuePtr", name);
    out = static_cast<T>(reinterpret_cast<std::uintptr_t>(ValuePtr));
  }
  return true;
}

}  // namespace zodbc
