#include "statement/result_page.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace zodbc {

namespace {

// As deep as the statement's other responses may nest.
constexpr int kNestingLimit = 256;
// Values built into the document (the schema, the counts): enough for a schema of the most
// columns a result can have with a dozen members each, and a bound on what a response that is
// all document costs (a JSON library value and its container take about 100 bytes).
constexpr std::size_t kMaxDocumentValues = 1u << 19;
// The most cells reserved up front (1 GB of address space); a page with more grows its table.
constexpr std::size_t kMostCellsReserved = std::size_t{1} << 26;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of the well-formed UTF-8 sequence at p (its first byte 0x80 or above), 0 when there is
// none: a stray continuation byte, an overlong form, an encoded surrogate, a code point above
// U+10FFFF or a cut sequence.
std::size_t utf8_sequence_length(const char *p, const char *end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (end - p < static_cast<std::ptrdiff_t>(n)) return 0;
  const auto b1 = static_cast<unsigned char>(p[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return n;
}

char *put_utf8(char *w, std::uint32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

Json::Value json_of(const Cell &cell) {
  switch (cell.type()) {
    case Json::intValue:
      return Json::Value(static_cast<Json::Int64>(cell.asInt64()));
    case Json::uintValue:
      return Json::Value(static_cast<Json::UInt64>(cell.asUInt64()));
    case Json::realValue:
      return Json::Value(cell.asDouble());
    case Json::booleanValue:
      return Json::Value(cell.asBool());
    default:
      return Json::Value();
  }
}

}  // namespace

// A recursive-descent reader of one JSON text held in the page, decoding strings in place
// (an escape never decodes longer than it is written, and the closing quote becomes the
// string's NUL terminator). The text is a string, so *end_ is a NUL byte: scans that stop at
// a byte no number or plain text holds need no bounds test of their own.
class PageParser {
 public:
  explicit PageParser(ResultPage &page)
      : page_(page), begin_(&page.text_[0]), p_(begin_), end_(begin_ + page.text_.size()) {}

  bool run(Json::Value &doc) {
    if (page_.text_.size() > std::numeric_limits<std::uint32_t>::max())
      return fail("response too large for one page");
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skip_blanks();
    if (p_ == end_) return fail("empty response");
    if (!value(doc, kRoot)) return false;
    skip_blanks();
    if (p_ != end_) return fail("text after the JSON value");
    return true;
  }

  const std::string &error() const { return error_; }

 private:
  // Where an object sits: the response itself, its "data" member, anywhere else.
  enum Level { kRoot, kData, kOther };

  bool fail(const char *what) {
    if (error_.empty()) error_ = "at byte " + std::to_string(p_ - begin_) + ": " + what;
    return false;
  }

  void skip_blanks() {
    // Pages seldom hold blanks: one comparison tells a byte that is none.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }

  void forget_rows() {
    page_.cells_.clear();
    page_.row_starts_.clear();
    page_.first_row_not_an_array_ = ResultPage::kNoRow;
    page_.columns_ = ResultPage::kUnknown;
  }

  bool enter() { return ++depth_ <= kNestingLimit || fail("values nested too deeply"); }

  bool value(Json::Value &out, Level level) {
    if (++built_ > kMaxDocumentValues)
      return shape("the answer holds more than " + std::to_string(kMaxDocumentValues) +
                   " values outside its rows");
    switch (p_ < end_ ? *p_ : '\0') {
      case '{':
        return object(out, level);
      case '[':
        return array(out);
      case '"': {
        char *s;
        std::uint32_t n;
        if (!string_token<true>(s, n)) return false;
        out = Json::Value(s, s + n);
        return true;
      }
      default: {
        Cell cell;
        if (!scalar(cell)) return false;
        out = json_of(cell);
        return true;
      }
    }
  }

  bool at(char c) const { return p_ < end_ && *p_ == c; }

  // The array or object opening at p_, up to its `close`: element() reads each element (the
  // blanks before it skipped); elements are separated by commas.
  template <typename Element>
  bool elements(char close, const char *bad_separator, Element element) {
    if (!enter()) return false;
    ++p_;
    skip_blanks();
    if (!at(close)) {
      for (;;) {
        skip_blanks();
        if (!element()) return false;
        skip_blanks();
        if (!at(',')) break;
        ++p_;
      }
      if (!at(close)) return fail(bad_separator);
    }
    ++p_;
    --depth_;
    return true;
  }

  bool object(Json::Value &out, Level level) {
    out = Json::Value(Json::objectValue);
    return elements('}', "expected ',' or '}' in an object", [&] {
      if (!at('"')) return fail("expected a member name");
      char *key;
      std::uint32_t key_size;
      if (!string_token<true>(key, key_size)) return false;
      skip_blanks();
      if (!at(':')) return fail("expected ':' after a member name");
      ++p_;
      skip_blanks();
      const std::string name(key, key_size);
      const bool is_data = level == kRoot && name == "data";
      const bool is_rows = level == kData && name == "rows";
      // Of the response and its "data", only what the statement reads is kept.
      if ((level == kRoot && !is_data && name != "exceptionMessage" && name != "sqlState") ||
          (level == kData && !is_rows && name != "totalRows" && name != "schema"))
        return skip_value();
      // A repeated "data" or "rows" replaces the rows read before it.
      if (is_data || is_rows) forget_rows();
      Json::Value member;
      if (is_data && at('{')) {
        if (!object(member, kData)) return false;
      } else if (is_rows && at('[')) {
        if (!rows()) return false;
        member = Json::Value(Json::arrayValue);
      } else if (!value(member, kOther)) {
        return false;
      }
      out[name] = std::move(member);  // a repeated name keeps its last value
      return true;
    });
  }

  // A value checked as value() would read it, and nothing built or decoded: the text stays as
  // sent (a nested value of a row is read again from it).
  bool skip_value() {
    switch (*p_) {  // *end_ is the text's terminator
      case '{':
        return elements('}', "expected ',' or '}' in an object", [&] {
          if (!at('"')) return fail("expected a member name");
          if (!skip_string()) return false;
          skip_blanks();
          if (!at(':')) return fail("expected ':' after a member name");
          ++p_;
          skip_blanks();
          return skip_value();
        });
      case '[':
        return elements(']', "expected ',' or ']' in an array", [&] { return skip_value(); });
      case '"':
        return skip_string();
      default: {
        Cell ignored;
        return scalar(ignored);
      }
    }
  }

  bool skip_string() {
    char *s;
    std::uint32_t n;
    return string_token<false>(s, n);
  }

  // The page stops at a row that does not have the shape expected of it.
  bool shape(std::string problem) {
    if (page_.shape_problem_.empty()) page_.shape_problem_ = std::move(problem);
    return fail("the rows do not have the shape of the result");
  }

  std::string row_name(std::size_t index) const {
    return "row " + std::to_string(page_.expected_.first_row + static_cast<long long>(index) + 1);
  }

  bool array(Json::Value &out) {
    out = Json::Value(Json::arrayValue);
    return elements(']', "expected ',' or ']' in an array",
                    [&] { return value(out.append(Json::Value()), kOther); });
  }

  // The rows array: each row that is an array becomes its cells, as many as every other row
  // has (the expected count, or the first row's); any other row, no cells.
  bool rows() {
    page_.row_starts_.assign(1, 0);
    page_.columns_ = page_.expected_.columns;
    in_rows_ = true;
    const bool ok = elements(']', "expected ',' or ']' between rows", [&] {
      const std::size_t index = page_.row_starts_.size() - 1;
      if (index >= page_.expected_.max_rows)
        return shape("more rows than the " + std::to_string(page_.expected_.max_rows) +
                     " asked for");
      if (at('[')) {
        in_row_ = true;
        const bool read = row(index);
        in_row_ = false;
        if (!read) return false;
        const std::size_t count = page_.cells_.size() - page_.row_starts_.back();
        if (page_.columns_ == ResultPage::kUnknown) {
          page_.columns_ = count;
        } else if (count < page_.columns_) {
          return shape(row_name(index) + " has " + std::to_string(count) + " values, fewer than " +
                       expected_values());
        }
      } else {
        if (page_.first_row_not_an_array_ == ResultPage::kNoRow)
          page_.first_row_not_an_array_ = index;
        if (!skip_value()) return false;
      }
      if (page_.cells_.size() > std::numeric_limits<std::uint32_t>::max() - 1)
        return fail("too many values in one page");
      page_.row_starts_.push_back(static_cast<std::uint32_t>(page_.cells_.size()));
      return true;
    });
    in_rows_ = false;
    return ok;
  }

  // A row's expected values, as a message names them.
  std::string expected_values() const {
    const std::string n = std::to_string(page_.columns_);
    return page_.expected_.columns != ResultPage::kUnknown
               ? "the result's " + n + " columns"
               : "the " + n + " of the page's first row";
  }

  bool row(std::size_t index) {
    const std::size_t first = page_.cells_.size();
    const std::size_t most =
        page_.columns_ != ResultPage::kUnknown ? page_.columns_ : ResultPage::kMaxColumns;
    return elements(']', "expected ',' or ']' in a row", [&] {
      // Counted as they are read: a row never holds more values than the result has columns.
      if (page_.cells_.size() - first == most) {
        if (page_.columns_ == ResultPage::kUnknown)
          return shape(row_name(index) + " has more than " + std::to_string(most) +
                       " values, the most columns a result may have");
        return shape(row_name(index) + " has more values than " + expected_values());
      }
      Cell cell;
      switch (*p_) {  // *end_ is the text's terminator
        case '"': {
          char *s;
          std::uint32_t n;
          if (!string_token<true>(s, n)) return false;
          cell = Cell::string(s, n);
          break;
        }
        case '[':
        case '{': {
          char *const start = p_;
          if (!skip_value()) return false;
          cell = Cell::nested_text(start, static_cast<std::uint32_t>(p_ - start));
          break;
        }
        default:
          if (!scalar(cell)) return false;
          break;
      }
      page_.cells_.push_back(cell);
      return true;
    });
  }

  bool literal(const char *word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
      return fail("not a JSON value");
    p_ += n;
    return true;
  }

  // null, true, false or a number.
  bool scalar(Cell &out) {
    const char c = *p_;  // *end_ is the text's terminator
    if (c == 'n') {
      out = Cell();
      return literal("null", 4);
    }
    if (c == 't') {
      out = Cell::boolean(true);
      return literal("true", 4);
    }
    if (c == 'f') {
      out = Cell::boolean(false);
      return literal("false", 5);
    }
    if (c == '-' || is_digit(c)) return number(out);
    return fail("not a JSON value");
  }

  // Integers that fit 64 bits stay integers (signed when they fit, else unsigned), as the
  // JSON library reads them; everything else is a real held as its text.
  bool number(Cell &out) {
    char *const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    // The whole part's value is gathered while it is scanned: up to 19 digits cannot overflow.
    std::uint64_t whole = 0;
    // No bounds test per digit: the text ends in a NUL byte, which is no digit.
    if (*p_ == '0') {
      ++p_;
    } else if (is_digit(*p_)) {
      while (is_digit(*p_)) whole = whole * 10 + static_cast<std::uint64_t>(*p_++ - '0');
    } else {
      return fail("a number needs digits");
    }
    const std::ptrdiff_t whole_digits = p_ - start - (negative ? 1 : 0);
    bool integral = true;
    if (*p_ == '.') {
      ++p_;
      if (!is_digit(*p_)) return fail("a number needs digits after '.'");
      while (is_digit(*p_)) ++p_;
      integral = false;
    }
    if (*p_ == 'e' || *p_ == 'E') {
      ++p_;
      if (*p_ == '+' || *p_ == '-') ++p_;
      if (!is_digit(*p_)) return fail("a number needs digits in its exponent");
      while (is_digit(*p_)) ++p_;
      integral = false;
    }
    if (integral && whole_digits <= 19) {
      if (negative)
        out = Cell::integer(static_cast<std::int64_t>(0 - whole));
      else if (whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out = Cell::integer(static_cast<std::int64_t>(whole));
      else
        out = Cell::uinteger(whole);
      if (!negative || whole <= std::uint64_t{1} << 63) return true;
    }
    if (integral) {
      const std::uint64_t limit =
          negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::uint64_t>::max();
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (const char *d = start + (negative ? 1 : 0); d < p_; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        if (magnitude > (limit - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (!overflow) {
        if (negative)
          out = Cell::integer(static_cast<std::int64_t>(0 - magnitude));
        else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          out = Cell::integer(static_cast<std::int64_t>(magnitude));
        else
          out = Cell::uinteger(magnitude);
        return true;
      }
    }
    // Kept as written, so that its digits reach the targets exactly (a DECIMAL of 30 digits,
    // a LONG beyond 64 bits); a double is made of it only when a target asks for one.
    out = Cell::number_text(start, static_cast<std::uint32_t>(p_ - start));
    return true;
  }

  // A string at p_ (its opening quote), decoded in place; s[n] becomes NUL. Text that is not
  // valid UTF-8, an unpaired surrogate and a raw control character are recorded as the page's
  // text fault (the string is still read, an unpaired surrogate as U+FFFD), so that the page
  // is refused with where the fault is rather than delivered.
  //
  // kDecode false: the same checks, nothing written (the text stays as sent, s and n are not
  // set).
  template <bool kDecode>
  bool string_token(char *&s, std::uint32_t &n) {
    char *r = ++p_;
    // Most strings are plain ASCII without escapes: nothing to move or check.
    r = skip_plain(r);
    // Where decoded bytes go: the text itself, or (not decoding) a scratch place that is
    // overwritten again and again.
    char scratch[8];
    char *w = kDecode ? r : scratch;
    auto keep = [&](char c) {
      if (kDecode) *w++ = c;
    };
    while (r < end_ && *r != '"') {
      const auto byte = static_cast<unsigned char>(*r);
      if (byte >= 0x80) {
        const std::size_t length = utf8_sequence_length(r, end_);
        if (length == 0) {
          text_fault("text that is not valid UTF-8", r);
          keep(*r++);
          continue;
        }
        for (std::size_t i = 0; i < length; ++i) keep(*r++);
        continue;
      }
      if (byte < 0x20) {
        text_fault("a raw control character", r);
        keep(*r++);
        continue;
      }
      if (*r != '\\') {
        keep(*r++);
        continue;
      }
      ++r;
      const char e = r < end_ ? *r : '\0';
      ++r;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          keep(e);
          break;
        case 'b':
          keep('\b');
          break;
        case 'f':
          keep('\f');
          break;
        case 'n':
          keep('\n');
          break;
        case 'r':
          keep('\r');
          break;
        case 't':
          keep('\t');
          break;
        case 'u': {
          char *const escape = r - 2;
          std::uint32_t cp = 0;
          if (!hex4(r, cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            char *next = r + 2;
            if (end_ - r >= 6 && r[0] == '\\' && r[1] == 'u' && peek_hex4(next, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
              r = next;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              text_fault("an unpaired surrogate", escape);
              cp = 0xFFFD;  // what follows is read as it is
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            text_fault("an unpaired surrogate", escape);
            cp = 0xFFFD;
          }
          w = kDecode ? put_utf8(w, cp) : scratch;
          break;
        }
        default:
          p_ = r - 1;
          return fail("unknown escape in a string");
      }
    }
    if (r >= end_) {
      p_ = r;
      return fail("unterminated string");
    }
    if (kDecode) {
      *w = '\0';
      s = p_;
      n = static_cast<std::uint32_t>(w - p_);
    }
    p_ = r + 1;
    return true;
  }

  // The first byte at or after r that is not plain (or end_), sixteen bytes at a time while
  // sixteen remain: a byte below 0x20 or above 0x7F compares below 0x20 as a signed byte.
  char *skip_plain(char *r) const {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end_ - r >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r));
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(v, space),
                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) return r + __builtin_ctz(static_cast<unsigned>(mask));
      r += 16;
    }
#endif
    while (plain(*r)) ++r;  // the terminator at end_ is not plain
    return r;
  }

  static bool plain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  }

  // The first fault only: one is enough to refuse the page.
  void text_fault(const char *what, const char *at) {
    ResultPage::TextFault &f = page_.text_fault_;
    if (f.what != nullptr) return;
    f.what = what;
    f.byte = static_cast<std::size_t>(at - begin_);
    f.in_rows = in_rows_;
    f.row = page_.row_starts_.empty() ? 0 : page_.row_starts_.size() - 1;
    f.column = in_row_ ? page_.cells_.size() - page_.row_starts_.back() : 0;
    f.in_row = in_row_;
  }

  // Four hex digits at p (bounds checked by the caller) into cp, p moved past them.
  static bool peek_hex4(char *&p, std::uint32_t &cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p[i]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    p += 4;
    return true;
  }

  bool hex4(char *&r, std::uint32_t &cp) {
    if (end_ - r < 4) {
      p_ = r;
      return fail("\\u needs four hex digits");
    }
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(r[i]);
      if (h < 0) {
        p_ = r;
        return fail("\\u needs four hex digits");
      }
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    r += 4;
    return true;
  }

  ResultPage &page_;
  char *const begin_;
  char *p_;
  char *const end_;
  int depth_ = 0;
  std::size_t built_ = 0;  // values built into the document
  bool in_rows_ = false;   // inside data.rows: faults are placed by row
  bool in_row_ = false;    // inside a row that is an array: and by column
  std::string error_;
};

bool ResultPage::parse(LargeText body, Json::Value &doc, std::string *errors,
                       const ResultPage *like) {
  clear();
  text_ = std::move(body);
  // Cells point into the text: it must live on the heap (not in the string's inline buffer)
  // so that swapping or moving pages keeps them valid.
  if (text_.capacity() < 64) text_.reserve(64);
  if (text_.size() >= kLargeBlockBytes) {
    // A value takes two bytes of text at least: room for as many cells as the text can hold,
    // mapped rather than touched (the cells cost what they fill), so that the table never
    // grows by doubling and holds no smaller copy of itself besides.
    cells_.reserve(std::min<std::size_t>(text_.size() / 2 + 16, kMostCellsReserved));
  } else if (like != nullptr && like != this && !like->text_.empty() && !like->cells_.empty()) {
    const double per_byte =
        static_cast<double>(like->cells_.size()) / static_cast<double>(like->text_.size());
    // A little more than the same density: pages of one result differ only a little.
    cells_.reserve(static_cast<std::size_t>(per_byte * static_cast<double>(text_.size()) * 1.02) +
                   16);
  }
  PageParser parser(*this);
  if (parser.run(doc)) {
    if (row_count() == 0) columns_ = kUnknown;
    return true;
  }
  if (errors != nullptr) *errors = shape_problem_.empty() ? parser.error() : shape_problem_;
  std::string problem = std::move(shape_problem_);
  clear();
  shape_problem_ = std::move(problem);
  doc = Json::Value();
  return false;
}

void ResultPage::clear() {
  text_.clear();
  text_.shrink_to_fit();
  cells_.clear();
  cells_.shrink_to_fit();
  row_starts_.clear();
  row_starts_.shrink_to_fit();
  first_row_not_an_array_ = kNoRow;
  columns_ = kUnknown;
  shape_problem_.clear();
  text_fault_ = TextFault();
}

void ResultPage::swap(ResultPage &other) noexcept {
  text_.swap(other.text_);
  cells_.swap(other.cells_);
  row_starts_.swap(other.row_starts_);
  std::swap(first_row_not_an_array_, other.first_row_not_an_array_);
  std::swap(columns_, other.columns_);
  shape_problem_.swap(other.shape_problem_);
  std::swap(expected_, other.expected_);
  std::swap(text_fault_, other.text_fault_);
}

}  // namespace zodbc
