// Text encoding and output-buffer helpers.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/errors.h"
#include "util/utf_strings.h"

namespace {

using namespace zodbc;

// Values come in as int because a braced list of char would reject constants such as 0xE9 as
// narrowing where char is signed. push_back also keeps zero bytes, which a C string literal would
// end at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// One int makes one UTF-16 unit, with no pairing or checking, so U+1F600 has to be given as
// 0xD83D, 0xDE00. That also makes it possible to build malformed text such as a lone 0xD83D.
utf16string u16(std::initializer_list<int> units) {
  utf16string s;
  for (int u : units) s.push_back(static_cast<utf16char_t>(u));
  return s;
}

// SQLWCHAR and utf16char_t are one type: no casts at the boundary.
static_assert(std::is_same<utf16char_t, SQLWCHAR>::value, "SQLWCHAR passes without casts");

// ---- utf16_to_utf8 ----

struct Utf16Case {
  // The struct serves both directions: the UTF-8 to UTF-16 table passes expected as the source and
  // compares the result with input.
  utf16string input;
  std::string expected;
};

TEST(Utf16ToUtf8, Table) {
  const Utf16Case cases[] = {
      {u16({0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80})},  // surrogate pair, U+1F600
      {u16({}), ""},
      {u16({'A', 'b', 'c'}), "Abc"},
      {u16({0xE9}), bytes({0xC3, 0xA9})},
      {u16({0x20AC}), bytes({0xE2, 0x82, 0xAC})},
      {u16({0xFFFF}), bytes({0xEF, 0xBF, 0xBF})},
      {u16({'A', 0, 'B'}), std::string("A\0B", 3)},  // a NUL inside the range is converted
      {u16({0xDBFF, 0xDFFF}), bytes({0xF4, 0x8F, 0xBF, 0xBF})},  // U+10FFFF
  };
  for (const Utf16Case &c : cases) {
    // The old content proves that the converter replaces the output string instead of appending to
    // it; the empty row would otherwise leave "stale" behind.
    std::string out = "stale";
    utf16_to_utf8(c.input.data(), static_cast<uint32_t>(c.input.size()), out);
    EXPECT_EQ(out, c.expected);
    std::string out2 = "stale";
    utf16_to_utf8(c.input, out2);
    EXPECT_EQ(out2, c.expected);
    EXPECT_EQ(utf16_to_utf8(c.input), c.expected);
    std::string out3;
    // For valid text the non-throwing form must give the same bytes as the throwing ones and
    // return true.
    EXPECT_TRUE(try_utf16_to_utf8(c.input.data(), static_cast<uint32_t>(c.input.size()), out3));
    EXPECT_EQ(out3, c.expected);
  }
}

TEST(Utf16ToUtf8, ExactlyLengthUnits) {
  const SQLWCHAR text[] = {'a', 'b', 'c', 'd', 0};
  std::string out;
  // The length decides where reading stops, not the terminator: 2 of the 4 letters are converted.
  utf16_to_utf8(text, 2, out);
  EXPECT_EQ(out, "ab");
  // out still holds "ab" here, so a zero length has to clear it and not simply return early.
  utf16_to_utf8(text, 0, out);
  EXPECT_EQ(out, "");
}

TEST(Utf16ToUtf8, UnpairedSurrogatesThrow) {
  const utf16string cases[] = {
      u16({0xD83D}),            // lead at the end
      u16({0xDE00}),            // lone trail
      u16({0xD83D, 'A'}),       // lead followed by a non-trail
      u16({'x', 0xDC00, 'y'}),  // trail in the middle
      u16({0xD83D, 0xD83D, 0xDE00}),
  };
  for (const utf16string &c : cases) {
    std::string out = "stale";
    // A try block is used instead of EXPECT_THROW because the caught object's kind, message and id
    // are checked too. ADD_FAILURE marks the test failed if the call returns normally.
    try {
      utf16_to_utf8(c.data(), static_cast<uint32_t>(c.size()), out);
      ADD_FAILURE() << "no exception";
    } catch (const utf_error &e) {
      EXPECT_EQ(e.kind(), utf_error::INVALID_UTF16);
      EXPECT_STREQ(e.what(), "Invalid UTF-16 text in argument");
      EXPECT_EQ(e.id(), ERR_GENERAL_ERROR);  // the frame reports HY000
      EXPECT_STREQ(sqlstate_from_error_code(e.id()), "HY000");
    }
    // A failed conversion leaves the output empty: neither the old text nor a converted prefix,
    // such as the "x" before the trail in the middle, may remain.
    EXPECT_EQ(out, "");
    // The same exception must be catchable as utf_error, odbc_error and std::runtime_error, so
    // changing the base classes of utf_error would break handlers written for the wider types.
    EXPECT_THROW(utf16_to_utf8(c), utf_error);
    EXPECT_THROW(utf16_to_utf8(c), odbc_error);
    EXPECT_THROW(utf16_to_utf8(c), std::runtime_error);
    std::string out2 = "stale";
    // The non-throwing form signals the same inputs by returning false and follows the same rule
    // of an emptied output.
    EXPECT_FALSE(try_utf16_to_utf8(c.data(), static_cast<uint32_t>(c.size()), out2));
    EXPECT_EQ(out2, "");
  }
}

// ---- utf8_to_utf16, utf32 ----

TEST(Utf8ToUtf16, Table) {
  const Utf16Case cases[] = {
      {u16({0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80})},
      {u16({}), ""},
      {u16({'h', 'i'}), "hi"},
      {u16({'c', 'a', 'f', 0xE9}), "caf\xC3\xA9"},
      {u16({0x20AC}), "\xE2\x82\xAC"},
  };
  for (const Utf16Case &c : cases) {
    utf16string out = u16({'z'});
    // The table is read backwards here: c.expected is the UTF-8 source and c.input the UTF-16
    // result.
    utf8_to_utf16(c.expected, out);
    EXPECT_EQ(out, c.input);
    EXPECT_EQ(utf8_to_utf16(c.expected), c.input);
    utf16string out2;
    EXPECT_TRUE(try_utf8_to_utf16(c.expected, out2));
    EXPECT_EQ(out2, c.input);
    // Round trip.
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(c.expected)), c.expected);
  }
}

// The entries break different rules of UTF-8. For example ED A0 80 has the bit layout of 0xD800, a
// surrogate, and F4 90 80 80 works out to 0x110000, one past the last code point. C0 80 spends two
// bytes on the value 0, which fits in one.
const std::string kInvalidUtf8[] = {
    bytes({0xC3}),                    // incomplete
    bytes({0xFF}),                    // invalid lead
    bytes({0x63, 0x61, 0x66, 0xE9}),  // Latin-1 "café"
    bytes({0xC0, 0x80}),              // overlong
    bytes({0xED, 0xA0, 0x80}),        // encoded surrogate
    bytes({0x80}),                    // lone continuation
    bytes({0xF4, 0x90, 0x80, 0x80}),  // above U+10FFFF
};

TEST(Utf8ToUtf16, InvalidThrows) {
  for (const std::string &s : kInvalidUtf8) {
    utf16string out = u16({'z'});
    try {
      utf8_to_utf16(s, out);
      ADD_FAILURE() << "no exception";
    } catch (const utf_error &e) {
      EXPECT_EQ(e.kind(), utf_error::INVALID_UTF8);
      EXPECT_STREQ(e.what(), "Invalid UTF-8 text");
    }
    // In the Latin-1 entry three good letters come before the bad byte, so an empty result shows
    // that partial output is dropped along with the old 'z'.
    EXPECT_TRUE(out.empty());
    utf16string out2;
    EXPECT_FALSE(try_utf8_to_utf16(s, out2));
    utf32string out3;
    EXPECT_THROW(utf8_to_utf32(s, out3), utf_error);
    EXPECT_TRUE(out3.empty());
    // The narrowing conversion decodes strictly as well: malformed input throws and is not passed
    // through byte by byte.
    EXPECT_THROW(utf8_to_ansi(s), utf_error);
  }
}

TEST(Utf32, BothWays) {
  // A utf32string element holds a whole code point, so 0x1F600 takes one element here and needs a
  // wchar_t wider than 16 bits. The three elements become 1 + 3 + 4 = 8 bytes of UTF-8.
  const utf32string text = {L'a', static_cast<wchar_t>(0x20AC), static_cast<wchar_t>(0x1F600)};
  const std::string utf8 = "a\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string out;
  utf32_to_utf8(text.data(), static_cast<uint32_t>(text.size()), out);
  EXPECT_EQ(out, utf8);
  utf32_to_utf8(text, out);
  EXPECT_EQ(out, utf8);
  utf32string back;
  utf8_to_utf32(utf8, back);
  EXPECT_EQ(back, text);
  // back still holds the three characters from the previous call, so this checks that empty input
  // clears the output.
  utf8_to_utf32("", back);
  EXPECT_TRUE(back.empty());
}

TEST(Utf32, InvalidCodePointsThrow) {
  // The values sit on the edges of what is allowed: both ends of the surrogate range, the first
  // value above U+10FFFF, and -1, which must be refused whether wchar_t is signed or not.
  const wchar_t cases[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                           static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)};
  for (wchar_t c : cases) {
    // The valid 'a' in front is converted before the bad element is met, so the check for an empty
    // out also covers the discarding of finished output.
    utf32string text = {L'a', c};
    std::string out = "stale";
    try {
      utf32_to_utf8(text, out);
      // The cast to long prints the number; a wchar_t would not be shown as a readable code point
      // in a narrow stream.
      ADD_FAILURE() << "no exception for " << static_cast<long>(c);
    } catch (const utf_error &e) {
      EXPECT_EQ(e.kind(), utf_error::INVALID_CODE_POINT);
    }
    EXPECT_EQ(out, "");
  }
}

// ---- sqlwchar_to_utf8 ----

TEST(SqlwcharToUtf8, Lengths) {
  const SQLWCHAR text[] = {'s', 'e', 'l', 0xE9, 0};
  // SQL_NTS asks for a scan up to the terminator; a length of zero or more is a count of units, so
  // 2 gives "se" even though more text follows.
  EXPECT_EQ(sqlwchar_to_utf8(text, SQL_NTS), "sel\xC3\xA9");
  EXPECT_EQ(sqlwchar_to_utf8(text, 2), "se");
  EXPECT_EQ(sqlwchar_to_utf8(text, 0), "");
  EXPECT_EQ(sqlwchar_to_utf8(nullptr, SQL_NTS), "");
  EXPECT_EQ(sqlwchar_to_utf8(nullptr, 5), "");
  // Null text wins over the length check: -2 gives an empty string here, while the same -2 with
  // real text throws below.
  EXPECT_EQ(sqlwchar_to_utf8(nullptr, -2), "");
  // SQL_NTS is -3, so -2 and -4 are its direct neighbours. They show that one negative value is
  // special and that the others are not treated as "up to the terminator".
  const SQLINTEGER bad[] = {-2, -4, -100};
  for (SQLINTEGER len : bad) {
    try {
      sqlwchar_to_utf8(text, len);
      ADD_FAILURE() << "no exception for " << len;
    } catch (const invalid_length_error &e) {
      EXPECT_EQ(e.length(), len);
      EXPECT_EQ(e.id(), ERR_INVALID_BUFFER_LENGTH);
      EXPECT_EQ(std::string(e.what()), "Invalid string or buffer length " + std::to_string(len));
    }
  }
  const SQLWCHAR lone[] = {'a', 0xD800, 0};
  EXPECT_THROW(sqlwchar_to_utf8(lone, SQL_NTS), utf_error);
  // Units past the given length are not looked at: with length 1 the lone surrogate in second
  // place does no harm.
  EXPECT_EQ(sqlwchar_to_utf8(lone, 1), "a");
}

// ---- fix_utf8, utf8_to_ansi ----

TEST(FixUtf8, Table) {
  struct Case {
    std::string input;
    std::string expected;
    bool changed;
  };
  // When the input is not valid UTF-8, its bytes are taken as code points 0 to 255 and encoded one
  // by one. In the last row C3 becomes C3 83, A9 becomes C2 A9 and E9 becomes C3 A9, so three
  // bytes grow to six. Valid input must stay as it is, or repeated calls would keep changing the
  // text.
  const Case cases[] = {
      {bytes({0x63, 0x61, 0x66, 0xE9}), bytes({0x63, 0x61, 0x66, 0xC3, 0xA9}), true},
      {"caf\xC3\xA9", "caf\xC3\xA9", false},
      {"", "", false},
      {"plain", "plain", false},
      {bytes({0xFF, 0x41}), bytes({0xC3, 0xBF, 0x41}), true},
      // A valid multi-byte sequence next to an invalid byte: the whole string is re-encoded.
      {bytes({0xC3, 0xA9, 0xE9}), bytes({0xC3, 0x83, 0xC2, 0xA9, 0xC3, 0xA9}), true},
  };
  for (const Case &c : cases) {
    std::string s = c.input;
    // The string is repaired in place, and the return value says whether it was altered.
    EXPECT_EQ(fix_utf8(s), c.changed);
    EXPECT_EQ(s, c.expected);
  }
}

TEST(Utf8ToAnsi, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A character turns into one byte, the low 8 bits of its code point: 0x20AC gives 0xAC and
  // 0x1F600 gives 0x00. Four UTF-8 bytes can thus shrink to a single zero byte, which still counts
  // in the string's length.
  const Case cases[] = {
      {bytes({0xE2, 0x82, 0xAC}), bytes({0xAC})},  // U+20AC loses its high bits
      {"abc", "abc"},
      {"", ""},
      {"caf\xC3\xA9", bytes({'c', 'a', 'f', 0xE9})},
      {"\xF0\x9F\x98\x80", bytes({0x00})},  // U+1F600 -> 0x00
  };
  for (const Case &c : cases) EXPECT_EQ(utf8_to_ansi(c.input), c.expected);
}

// ---- trim, to_upper, to_lower, replace_all ----

TEST(StringUtilities, Trim) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Space, tab, CR and LF are removed at both ends, and blanks inside the text stay. A string made
  // up of nothing else keeps its content, so callers can't test for a blank string by trimming it
  // and checking for empty.
  const Case cases[] = {
      {"   ", "   "},  // only blanks: unchanged
      {"\tx\n", "x"},       {"", ""},           {"x", "x"}, {" a b ", "a b"}, {"\r\n x \t", "x"},
      {"\t\r\n", "\t\r\n"}, {"\vx\v", "\vx\v"},  // vertical tab is not in the set
  };
  for (const Case &c : cases) {
    std::string s = c.input;
    trim(s);
    EXPECT_EQ(s, c.expected) << "input \"" << c.input << "\"";
  }
}

TEST(StringUtilities, Case) {
  // Case mapping covers ASCII letters; the two bytes of é must pass through unchanged in both
  // directions, because altering one of them alone could damage the UTF-8 sequence.
  std::string s = "abc-Xyz_09 caf\xC3\xA9";
  to_upper(s);
  EXPECT_EQ(s, "ABC-XYZ_09 CAF\xC3\xA9");
  to_lower(s);
  EXPECT_EQ(s, "abc-xyz_09 caf\xC3\xA9");
}

TEST(StringUtilities, ReplaceAll) {
  struct Case {
    std::string s, from, to, expected;
  };
  // The search goes on behind the inserted text, which is why "aaa" with a doubled replacement
  // ends at six letters and does not loop. In "{{k}}" the match starts at the second brace,
  // leaving one brace on either side of v.
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // replaced text is not replaced again
      {"a.b.c", ".", "::", "a::b::c"}, {"abc", "x", "y", "abc"},
      {"abab", "ab", "", ""},          {"", "a", "b", ""},
      {"abc", "", "x", "abc"},  // empty from: unchanged
      {"{{k}}", "{k}", "v", "{v}"},
  };
  for (const Case &c : cases) {
    std::string s = c.s;
    replace_all(s, c.from, c.to);
    EXPECT_EQ(s, c.expected);
  }
}

// ---- basic_strlen, basic_szzlen, basic_strlcpy ----

TEST(ZeroTerminated, Lengths) {
  EXPECT_EQ(basic_strlen(""), 0u);
  EXPECT_EQ(basic_strlen("hello"), 5u);
  const SQLWCHAR w[] = {'a', 0xD83D, 0xDE00, 0, 'x', 0};
  // The count is in units, not characters: 'a' plus the two halves of a surrogate pair make 3, and
  // the 'x' after the first zero is not reached.
  EXPECT_EQ(basic_strlen(w), 3u);

  EXPECT_EQ(basic_szzlen("\0"), 2u);  // the literal adds the second 0
  // The length covers a whole list of strings with both closing zeros: a, 0, b, 0 and the
  // literal's own 0 make 5.
  EXPECT_EQ(basic_szzlen("a\0b\0"), 5u);
  EXPECT_EQ(basic_szzlen("DSN=x\0UID=y\0"), 13u);
  const SQLWCHAR wl[] = {'a', 0, 'b', 'c', 0, 0};
  EXPECT_EQ(basic_szzlen(wl), 6u);
  const SQLWCHAR we[] = {0, 0};
  EXPECT_EQ(basic_szzlen(we), 2u);
}

// Buffers are filled with this byte before a call so that stray writes show up. Two of them form
// the unit 0xABAB used to fill the vectors in the large buffer test.
constexpr unsigned char kSentinel = 0xAB;

// Both positions are in units, but the comparison runs over bytes, so a write to half of a
// SQLWCHAR is noticed. With 16 units and a start of 4, bytes 8 to 31 are checked. A start of 0
// means the buffer was not written at all.
template <typename CharT>
bool untouched_from(const CharT *buf, size_t total_units, size_t from_unit) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
  for (size_t i = from_unit * sizeof(CharT); i < total_units * sizeof(CharT); ++i) {
    if (p[i] != kSentinel) return false;
  }
  return true;
}

TEST(ZeroTerminated, Strlcpy) {
  const char *src = "0123456789";  // 10 units
  struct Case {
    // The type is signed so that negative sizes can be passed; they must act like 0 and not turn
    // into huge unsigned counts.
    std::ptrdiff_t size;
    const char *expected;  // nullptr: nothing written
  };
  // The size includes the terminator. Size 4 keeps three digits, size 10 loses the last digit, and
  // 11 is the first size that holds all ten.
  const Case cases[] = {
      {4, "012"}, {0, nullptr},      {-1, nullptr},      {-100, nullptr},
      {1, ""},    {10, "012345678"}, {11, "0123456789"}, {20, "0123456789"},
  };
  for (const Case &c : cases) {
    char dst[32];
    std::memset(dst, kSentinel, sizeof dst);
    // The return value is the full source length whatever was copied, so a caller can detect
    // truncation by a result that is not less than the size.
    EXPECT_EQ(basic_strlcpy(dst, src, c.size), 10u) << c.size;
    if (c.expected == nullptr) {
      EXPECT_TRUE(untouched_from(dst, sizeof dst, 0)) << c.size;
    } else {
      EXPECT_STREQ(dst, c.expected) << c.size;
      // The rest of the buffer must keep its fill: unlike strncpy, the function does not pad with
      // zeros.
      EXPECT_TRUE(untouched_from(dst, sizeof dst, std::strlen(c.expected) + 1)) << c.size;
    }
  }
  // size 0 writes nothing, so there need not be a buffer.
  EXPECT_EQ(basic_strlcpy<char>(nullptr, src, 0), 10u);
}

TEST(ZeroTerminated, StrlcpyUtf16) {
  const utf16string src = utf8_to_utf16("0123456789");
  SQLWCHAR dst[16];
  std::memset(dst, kSentinel, sizeof dst);
  // Here 4 means four SQLWCHAR units, not bytes: three digits and the terminator.
  EXPECT_EQ(basic_strlcpy(dst, src.c_str(), 4), 10u);
  EXPECT_EQ(utf16string(dst), utf8_to_utf16("012"));
  EXPECT_TRUE(untouched_from(dst, 16, 4));
  std::memset(dst, kSentinel, sizeof dst);
  EXPECT_EQ(basic_strlcpy(dst, src.c_str(), 0), 10u);
  EXPECT_TRUE(untouched_from(dst, 16, 0));
}

// ---- store_sqlwstr ----

struct StoreCase {
  int buffer_length;  // bytes
  bool null_buffer;
  const char *text;
  const char *stored;  // what the buffer holds (nullptr: nothing written)
  // When a buffer was written this is the byte count of the stored text without its terminator,
  // not the full length. It is the full length when nothing was written.
  int reported;        // *length after the call
  bool result;
};

// BufferLength is rounded down to whole units and one unit goes to the terminator. For "hello", 8
// bytes are 4 units, so "hel" is stored and 6 reported; 7 bytes are 3 units, so "he" and 4. The
// result is false when characters were lost, but true for a null buffer, where the call is just
// asking for the length.
const StoreCase kStoreCases[] = {
    // Edge cases: a 5-character text.
    {12, false, "hello", "hello", 10, true},
    {8, false, "hello", "hel", 6, false},
    {7, false, "hello", "he", 4, false},
    // Further bounds.
    {10, false, "hello", "hell", 8, false},
    {11, false, "hello", "hell", 8, false},
    {13, false, "hello", "hello", 10, true},
    {100, false, "hello", "hello", 10, true},
    {2, false, "hello", "", 0, false},
    {3, false, "hello", "", 0, false},
    // Below 2 bytes: nothing written, full length reported (negative: see below).
    {1, false, "hello", nullptr, 10, false},
    {0, false, "hello", nullptr, 10, false},
    {0, false, "", nullptr, 0, true},
    {1, false, "", nullptr, 0, true},
    {2, false, "", "", 0, true},
    // Null buffer: full length, true.
    {0, true, "hello", nullptr, 10, true},
    {12, true, "hello", nullptr, 10, true},
    {0, true, "", nullptr, 0, true},
    // Characters are UTF-16 units: é is one, U+1F600 two.
    {10, false, "caf\xC3\xA9", "caf\xC3\xA9", 8, true},
    {6, false, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 4, true},
    {12, true, "a\xF0\x9F\x98\x80", nullptr, 6, true},
};

constexpr size_t kBufUnits = 64;

template <typename LenT, typename BufLenT>
void check_store_case(const StoreCase &c, bool char_pointer_text) {
  SCOPED_TRACE(std::string("text \"") + c.text + "\" BufferLength " +
               std::to_string(c.buffer_length) + (c.null_buffer ? " null buffer" : "") +
               (char_pointer_text ? " (const char *)" : " (string)") +
               (sizeof(LenT) == 2 ? " 16-bit" : " 32-bit"));
  SQLWCHAR buf[kBufUnits];
  std::memset(buf, kSentinel, sizeof buf);
  LenT length;
  // The length starts with a recognisable pattern, so a call that forgets to set it fails the
  // comparison with c.reported.
  std::memset(&length, kSentinel, sizeof length);
  SQLWCHAR *target = c.null_buffer ? nullptr : buf;
  // The text is passed once as a plain pointer and once as a std::string; both forms must behave
  // alike for every row.
  bool result = char_pointer_text
                    ? store_sqlwstr(target, static_cast<BufLenT>(c.buffer_length), &length, c.text)
                    : store_sqlwstr(target, static_cast<BufLenT>(c.buffer_length), &length,
                                    std::string(c.text));
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(static_cast<int>(length), c.reported);
  if (c.stored == nullptr) {
    EXPECT_TRUE(untouched_from(buf, kBufUnits, 0)) << "buffer written";
  } else {
    const utf16string want = utf8_to_utf16(c.stored);
    // Building the string from buf reads up to the first zero unit, so this also fails if the
    // terminator is not where it should be.
    EXPECT_EQ(utf16string(buf), want);
    // Nothing past the stored characters and the terminator, and never past BufferLength.
    EXPECT_TRUE(untouched_from(buf, kBufUnits, want.size() + 1)) << "written past terminator";
    // Units are doubled to compare with BufferLength in bytes: "hel" needs (3 + 1) * 2 = 8, which
    // exactly fills the 8-byte row.
    EXPECT_LE((want.size() + 1) * 2, static_cast<size_t>(c.buffer_length));
    EXPECT_EQ(static_cast<int>(want.size() * 2), c.reported);
  }
  // Without a length pointer: the same result and buffer contents.
  SQLWCHAR buf2[kBufUnits];
  std::memset(buf2, kSentinel, sizeof buf2);
  LenT *no_length = nullptr;
  bool result2 =
      store_sqlwstr(c.null_buffer ? nullptr : buf2, static_cast<BufLenT>(c.buffer_length),
                    no_length, std::string(c.text));
  EXPECT_EQ(result2, c.result);
  // The full arrays are compared, including the untouched tails; for a null buffer both still hold
  // nothing but the fill.
  EXPECT_EQ(std::memcmp(buf, buf2, sizeof buf), 0);
}

TEST(StoreSqlwstr, Table16) {
  for (const StoreCase &c : kStoreCases) {
    check_store_case<SQLSMALLINT, SQLSMALLINT>(c, false);
    check_store_case<SQLSMALLINT, SQLSMALLINT>(c, true);
  }
}

TEST(StoreSqlwstr, Table32) {
  for (const StoreCase &c : kStoreCases) {
    check_store_case<SQLINTEGER, SQLINTEGER>(c, false);
    check_store_case<SQLINTEGER, SQLINTEGER>(c, true);
  }
}

// A negative BufferLength is the application's error (HY090 from the frame): nothing is
// written, with or without a buffer.
TEST(StoreSqlwstr, NegativeBufferLengthsThrow) {
  // -32768 is the lowest 16-bit value, so it can be passed through both length types without
  // changing.
  for (const int buffer_length : {-1, -2, -4, -32768}) {
    for (const bool null_buffer : {false, true}) {
      SCOPED_TRACE(std::to_string(buffer_length) + (null_buffer ? " null buffer" : ""));
      SQLWCHAR buf[8];
      std::memset(buf, kSentinel, sizeof buf);
      SQLSMALLINT len16 = 77;
      SQLINTEGER len32 = 77;
      // With a null target the length must still be checked first; otherwise the call would count
      // as a length query and return true.
      SQLWCHAR *target = null_buffer ? nullptr : buf;
      EXPECT_THROW(store_sqlwstr(target, static_cast<SQLSMALLINT>(buffer_length), &len16, "hello"),
                   invalid_length_error);
      EXPECT_THROW(store_sqlwstr(target, static_cast<SQLINTEGER>(buffer_length), &len32,
                                 std::string("hello")),
                   invalid_length_error);
      EXPECT_TRUE(untouched_from(buf, 8, 0));
      // The value 77 must survive: when the call throws, the length is left alone as well as the
      // buffer.
      EXPECT_EQ(len16, 77);
      EXPECT_EQ(len32, 77);
    }
  }
}

TEST(StoreSqlwstr, NullTextIsEmpty) {
  SQLWCHAR buf[4];
  std::memset(buf, kSentinel, sizeof buf);
  SQLSMALLINT len16 = -1;
  // The cast gives the null a const char * type. Null text is handled as "", so a terminator is
  // stored, length 0 is reported and the result is true.
  EXPECT_TRUE(store_sqlwstr(buf, static_cast<SQLSMALLINT>(sizeof buf), &len16,
                            static_cast<const char *>(nullptr)));
  EXPECT_EQ(len16, 0);
  EXPECT_EQ(buf[0], 0);
  SQLINTEGER len32 = -1;
  EXPECT_TRUE(store_sqlwstr(buf, static_cast<SQLINTEGER>(sizeof buf), &len32,
                            static_cast<const char *>(nullptr)));
  EXPECT_EQ(len32, 0);
}

TEST(StoreSqlwstr, InvalidUtf8ThrowsAndWritesNothing) {
  SQLWCHAR buf[8];
  std::memset(buf, kSentinel, sizeof buf);
  SQLSMALLINT len = 77;
  // The bad byte comes after three valid letters, yet none of them may reach the buffer. The whole
  // text therefore has to be converted before the first unit or the length is stored.
  EXPECT_THROW(store_sqlwstr(buf, static_cast<SQLSMALLINT>(sizeof buf), &len, "caf\xE9"),
               utf_error);
  EXPECT_TRUE(untouched_from(buf, 8, 0));
  EXPECT_EQ(len, 77);
}

TEST(StoreSqlwstr, LargeBuffersAndCappedLengths) {
  const std::string big(20000, 'x');  // 40000 bytes in UTF-16
  SQLSMALLINT len16 = 0;
  EXPECT_TRUE(store_sqlwstr(nullptr, SQLSMALLINT(0), &len16, big));
  // Without the cap, 40000 would wrap to -25536 in 16 bits and look like a negative length.
  EXPECT_EQ(len16, 32766);  // capped at the largest even 16-bit value
  SQLINTEGER len32 = 0;
  EXPECT_TRUE(store_sqlwstr(nullptr, SQLINTEGER(0), &len32, big));
  EXPECT_EQ(len32, 40000);
  // A 32-bit BufferLength above 32767 is taken as it is.
  std::vector<SQLWCHAR> buf(20001, 0xABAB);
  // 40002 bytes is the exact fit: 20000 units of text and one terminator.
  EXPECT_TRUE(store_sqlwstr(buf.data(), SQLINTEGER(40002), &len32, big));
  EXPECT_EQ(len32, 40000);
  EXPECT_EQ(buf[19999], 'x');
  EXPECT_EQ(buf[20000], 0);
  // The largest 16-bit BufferLength.
  std::vector<SQLWCHAR> buf16(16384, 0xABAB);
  EXPECT_FALSE(store_sqlwstr(buf16.data(), SQLSMALLINT(32767), &len16, big));
  // 32767 bytes hold 16383 whole units, so 16382 characters and the terminator are stored. The odd
  // byte is not used, and the unit at index 16383 keeps its fill.
  EXPECT_EQ(len16, 2 * 16382);
  EXPECT_EQ(buf16[16382], 0);
  EXPECT_EQ(buf16[16383], 0xABAB);
}

// ---- Typed stores ----

TEST(TypedStores, NullPointersAreIgnored) {
  // There is nothing to compare here; the test passes if none of the calls dereferences the null
  // pointer.
  store_sqlsmallint(nullptr, 1);
  store_sqlusmallint(nullptr, 1);
  store_sqlinteger(nullptr, 1);
  store_sqluinteger(nullptr, 1);
  store_sqlulen(nullptr, 1);
  store_value<SQLINTEGER>(nullptr, 1);
  // A nonzero index must not defeat the null check: it has to be made on the base pointer, before
  // the offset is added.
  SetPtrValue(nullptr, 3, 1);
}

TEST(TypedStores, Values) {
  SQLSMALLINT s = 0;
  store_sqlsmallint(&s, -5);
  EXPECT_EQ(s, -5);
  SQLUSMALLINT us = 0;
  store_sqlusmallint(&us, 65535);
  EXPECT_EQ(us, 65535);
  SQLINTEGER i = 0;
  store_sqlinteger(&i, -123456);
  EXPECT_EQ(i, -123456);
  SQLUINTEGER ui = 0;
  // The value is above the signed 32-bit maximum, so a detour through SQLINTEGER would show.
  store_sqluinteger(&ui, 4000000000u);
  EXPECT_EQ(ui, 4000000000u);
  SQLULEN ul = 0;
  store_sqlulen(&ul, 0xFFFFFFFFFFull);
  EXPECT_EQ(ul, 0xFFFFFFFFFFull);
}

TEST(TypedStores, StoreValueWritesOneObject) {
  unsigned char raw[32];
  std::memset(raw, kSentinel, sizeof raw);
  // An odd address is used because the target of a store may have no alignment. The test reads it
  // back with memcpy for the same reason. The bytes at 0 and 5 border the four that are written.
  store_value<SQLINTEGER>(raw + 1, -2);  // unaligned
  SQLINTEGER i;
  std::memcpy(&i, raw + 1, sizeof i);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(raw[0], kSentinel);
  EXPECT_EQ(raw[5], kSentinel);

  std::memset(raw, kSentinel, sizeof raw);
  store_value<SQLUSMALLINT>(raw, 0x1234);
  SQLUSMALLINT us;
  std::memcpy(&us, raw, sizeof us);
  EXPECT_EQ(us, 0x1234);
  EXPECT_EQ(raw[2], kSentinel);

  std::memset(raw, kSentinel, sizeof raw);
  store_value<SQLSMALLINT>(raw, -7);
  SQLSMALLINT s;
  std::memcpy(&s, raw, sizeof s);
  EXPECT_EQ(s, -7);

  std::memset(raw, kSentinel, sizeof raw);
  store_value<SQLUINTEGER>(raw, 7u);
  SQLUINTEGER ui;
  std::memcpy(&ui, raw, sizeof ui);
  EXPECT_EQ(ui, 7u);
  EXPECT_EQ(raw[4], kSentinel);

  std::memset(raw, kSentinel, sizeof raw);
  // The one set bit lies above the low 32, so a store of four bytes would read back wrong; raw[8]
  // checks the other side, that no more than eight are written.
  store_value<SQLULEN>(raw, 1ull << 40);
  SQLULEN ul;
  std::memcpy(&ul, raw, sizeof ul);
  EXPECT_EQ(ul, 1ull << 40);
  EXPECT_EQ(raw[8], kSentinel);

  std::memset(raw, kSentinel, sizeof raw);
  int target = 0;
  // The pointer itself is the stored value; the int it points to plays no part.
  store_value<SQLPOINTER>(raw, &target);
  SQLPOINTER p;
  std::memcpy(&p, raw, sizeof p);
  EXPECT_EQ(p, &target);
}

TEST(TypedStores, SetPtrValue) {
  SQLLEN arr[4] = {9, 9, 9, 9};
  // The index counts SQLLEN elements, not bytes, and the neighbours must keep their 9.
  SetPtrValue(arr, 2, 42);
  EXPECT_EQ(arr[0], 9);
  EXPECT_EQ(arr[2], 42);
  EXPECT_EQ(arr[3], 9);
  // SQL_NULL_DATA is -1. It is passed in unsigned form and must read back as -1 from the signed
  // element.
  SetPtrValue(arr, 0, static_cast<SQLULEN>(SQL_NULL_DATA));
  EXPECT_EQ(arr[0], SQL_NULL_DATA);
}

// ---- read_value ----

TEST(ReadValue, ShortPointedToOrContained) {
  SQLSMALLINT stored = -1234;
  SQLSMALLINT out = 0;
  // SQL_IS_POINTER means that the pointer leads to the value. With the other lengths used here the
  // value sits in the pointer argument itself, and nothing is dereferenced.
  EXPECT_TRUE(read_value<SQLSMALLINT>(&stored, SQL_IS_POINTER, out, "SHORT_ATTR"));
  EXPECT_EQ(out, -1234);
  EXPECT_EQ(SQL_IS_POINTER, -4);

  out = 0;
  EXPECT_TRUE(read_value<SQLSMALLINT>(reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(42)), 0,
                                      out, "SHORT_ATTR"));
  EXPECT_EQ(out, 42);
  EXPECT_TRUE(read_value<SQLSMALLINT>(reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(-3)), 0,
                                      out, "SHORT_ATTR"));
  EXPECT_EQ(out, -3);
  // Narrowed to 16 bits.
  EXPECT_TRUE(
      read_value<SQLSMALLINT>(reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(65536 + 7)),
                              SQL_IS_SMALLINT, out, "SHORT_ATTR"));
  // 65543 is 0x10007, and its low 16 bits are 7.
  EXPECT_EQ(out, 7);
}

TEST(ReadValue, OtherTypes) {
  SQLINTEGER i = 0;
  EXPECT_TRUE(read_value<SQLINTEGER>(reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(-9)),
                                     SQL_IS_INTEGER, i, "INT"));
  EXPECT_EQ(i, -9);
  SQLUINTEGER ui = 0;
  EXPECT_TRUE(read_value<SQLUINTEGER>(reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(300)),
                                      SQL_IS_UINTEGER, ui, "UINT"));
  EXPECT_EQ(ui, 300u);
  SQLLEN big = static_cast<SQLLEN>(1) << 40;
  SQLLEN l = 0;
  EXPECT_TRUE(read_value<SQLLEN>(&big, SQL_IS_POINTER, l, "LEN"));
  EXPECT_EQ(l, big);
  SQLULEN ul = 0;
  // The template type decides the width, not the length code: bit 40 survives although
  // SQL_IS_UINTEGER is passed.
  EXPECT_TRUE(read_value<SQLULEN>(reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(1) << 40),
                                  SQL_IS_UINTEGER, ul, "ULEN"));
  EXPECT_EQ(ul, static_cast<SQLULEN>(1) << 40);
  // SQL_IS_POINTER with a null ValuePtr reads nothing.
  SQLINTEGER n = 5;
  // On failure the output is set to 0, so the earlier 5 must not be taken for a value that was
  // read.
  EXPECT_FALSE(read_value<SQLINTEGER>(nullptr, SQL_IS_POINTER, n, "NULLPTR"));
  EXPECT_EQ(n, 0);
  // Outside SQL_IS_POINTER a null argument is simply the contained value 0, so the read succeeds.
  // The attribute name may be null too.
  EXPECT_TRUE(read_value<SQLINTEGER>(nullptr, 0, n, nullptr));
  EXPECT_EQ(n, 0);
}

TEST(ReadValue, LogsItsTraceLine) {
  Logger &log = Logger::singleton();
  // The test counts cached entries, so it is skipped once a log file is open or opening one has
  // failed.
  if (log.is_file_open() || log.open_failed()) GTEST_SKIP() << "log already configured";
  // The logger is shared by the whole process and may already hold entries from other tests, so
  // the difference is checked and not the total. The pointed-to read and the contained read add
  // one entry each.
  const size_t before = log.cached_entry_count();
  SQLSMALLINT v = 1, out = 0;
  read_value<SQLSMALLINT>(&v, SQL_IS_POINTER, out, "X");
  read_value<SQLSMALLINT>(nullptr, 0, out, "Y");
  EXPECT_EQ(log.cached_entry_count(), before + 2);
}

}  // namespace
