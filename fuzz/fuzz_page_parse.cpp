// The page reader against the JSON library on the same text. Invariants: what the page
// reader accepts the library accepts too (except reals beyond the range of a double, which the
// page reads as infinities), with the same members outside the rows (of those the statement
// reads) and, row by row, cells of the same type, value and text; a refused text leaves an
// empty page and a reason; nothing is read or written outside the text (the sanitizers); a text
// fault is recorded exactly when a string breaks the text rule (checked by a separate scan of
// the text). Reals are compared by value: the page keeps the text each was sent as, the library
// the nearest double.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "convert/json_text.h"
#include "fuzz_support.h"
#include "statement/result_page.h"

using namespace zodbc;

namespace {

bool library_parse(const std::string &text, Json::Value &out, std::string &errors) {
  static const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 256;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
  } catch (const std::exception &) {
    return false;
  }
}

// Whether some string of a well-formed JSON text breaks the text rule, found without the page
// reader's code: a raw byte below 0x20, bytes that do not decode as UTF-8 (overlong forms,
// encoded surrogates and code points above U+10FFFF included), or a \u escape of a surrogate
// that is not the first half of a pair followed by the second.
bool breaks_text_rule(const std::string &t) {
  auto hex4 = [&](std::size_t at, unsigned &cp) {
    if (at + 4 > t.size()) return false;
    cp = static_cast<unsigned>(std::stoul(t.substr(at, 4), nullptr, 16));
    return true;
  };
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c < 0x20) {
      return true;
    } else if (c == '\\') {
      if (t[i + 1] == 'u') {
        unsigned cp = 0;
        hex4(i + 2, cp);
        i += 5;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return true;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = 0;
          if (i + 2 >= t.size() || t[i + 1] != '\\' || t[i + 2] != 'u' || !hex4(i + 3, low) ||
              low < 0xDC00 || low > 0xDFFF)
            return true;
          i += 6;
        }
      } else {
        ++i;
      }
    } else if (c >= 0x80) {
      const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (n == 0 || c > 0xF4 || i + n > t.size()) return true;
      unsigned cp = c & (0x7F >> n);
      for (int k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(t[i + k]);
        if ((b & 0xC0) != 0x80) return true;
        cp = (cp << 6) | (b & 0x3F);
      }
      const unsigned least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return true;
      i += n - 1;
    }
  }
  return false;
}

std::string text_of(const Cell &cell) {
  const JsonText t(cell);
  return std::string(t.data(), t.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zfuzz::init_once();
  const std::string text(reinterpret_cast<const char *>(data), size);
  ResultPage page;
  Json::Value doc;
  std::string errors;
  const bool ours = page.parse(LargeText(text.data(), text.size()), doc, &errors);
  if (!ours) {
    if (page.row_count() != 0 || !doc.isNull() || errors.empty())
      zfuzz::fail("a refused text left a page or no reason");
    return 0;
  }
  // Text against the rule is read and recorded (the statement refuses the page); the library
  // may refuse such a text (an unpaired surrogate) or read it, so it is not asked.
  if ((page.text_fault().what != nullptr) != breaks_text_rule(text))
    zfuzz::fail(page.text_fault().what != nullptr ? "a text fault that is none"
                                                  : "a text fault not recorded");
  if (page.text_fault().what != nullptr) return 0;
  Json::Value expected;
  std::string library_errors;
  if (!library_parse(text, expected, library_errors)) {
    // Beyond the range of a double the library refuses what the page reads (as infinity).
    if (library_errors.find("is not a number") == std::string::npos)
      zfuzz::fail("the page read a text the JSON library refuses: " + library_errors);
    return 0;
  }
  // The page keeps only the members the statement reads: of the response "data",
  // "exceptionMessage" and "sqlState", of its "data" "rows", "totalRows" and "schema".
  // Built anew from the kept members: the library's removeMember stops a name at a NUL
  // character ("\u0000" in a member name would keep a member that should go).
  auto keep_only = [](Json::Value &object, std::initializer_list<const char *> names) {
    if (!object.isObject()) return;
    Json::Value kept(Json::objectValue);
    for (const char *n : names)
      if (object.isMember(n)) kept[n] = object[n];
    object = kept;
  };
  keep_only(expected, {"data", "exceptionMessage", "sqlState"});
  if (expected.isObject() && expected.isMember("data"))
    keep_only(expected["data"], {"rows", "totalRows", "schema"});
  Json::Value rows;
  const Json::Value &shown = expected;  // const look-ups add no members
  if (shown.isObject() && shown["data"].isObject() && shown["data"]["rows"].isArray()) {
    rows = shown["data"]["rows"];
    expected["data"]["rows"] = Json::Value(Json::arrayValue);
  }
  if (!(doc == expected)) zfuzz::fail("members outside the rows differ");
  if (page.row_count() != rows.size()) zfuzz::fail("row counts differ");
  for (Json::ArrayIndex r = 0; r < rows.size(); ++r) {
    const RowView row = page.row(r);
    const Json::Value &want = rows[r];
    if (!want.isArray()) {
      if (row.size() != 0) zfuzz::fail("a row that is not an array has cells");
      if (page.first_row_not_an_array() > r) zfuzz::fail("a row that is not an array not noted");
      continue;
    }
    if (page.first_row_not_an_array() == r) zfuzz::fail("an array row noted as none");
    if (row.size() != want.size()) zfuzz::fail("cell counts differ");
    for (Json::ArrayIndex c = 0; c < want.size(); ++c) {
      const Cell &cell = row[c];
      if (cell.type() != want[c].type()) zfuzz::fail("cell types differ");
      if (cell.type() == Json::realValue) {
        // A real keeps the text it was sent as; the library keeps the nearest double.
        if (std::strtod(text_of(cell).c_str(), nullptr) != want[c].asDouble())
          zfuzz::fail("real cells differ");
      } else if (text_of(cell) != text_of(Cell::of(want[c]))) {
        zfuzz::fail("cell texts differ");
      }
      if (cell.isString() && cell.string_data()[cell.string_size()] != '\0')
        zfuzz::fail("a string cell is not terminated");
    }
  }
  return 0;
}
