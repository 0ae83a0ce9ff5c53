// The page reader against the JSON library on the same text. Invariants: what the page
// reader accepts the library accepts too (except reals beyond the range of a double, which the
// page reads as infinities), with the same members outside the rows and, row by row, cells of
// the same type, value and text; a refused text leaves an empty page and a reason; nothing is
// read or written outside the text (the sanitizers). Reals are compared by value: the page keeps
// the text each was sent as, the library the nearest double.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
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
  Json::Value expected;
  std::string library_errors;
  if (!library_parse(text, expected, library_errors)) {
    // Beyond the range of a double the library refuses what the page reads (as infinity).
    if (library_errors.find("is not a number") == std::string::npos)
      zfuzz::fail("the page read a text the JSON library refuses: " + library_errors);
    return 0;
  }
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
      continue;
    }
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
