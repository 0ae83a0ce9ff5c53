// kyvo-local's SQL front end, which reads every text a client sends: the rewrite (escapes, SHOW,
// inline tables, schema prefixes, string_agg), the statement split, the parameter count, and
// the wording of SQL errors. Invariants: nothing reads out of bounds; a text in which no word
// starts a rewrite comes back byte for byte; the schema renaming of a message without "main."
// changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sql_error.hpp"
#include "sql_rewrite.hpp"

namespace {

// Characters that can start a rewrite or name the default schema ("work") or "main".
bool may_rewrite(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '{':
      case 's':
      case 'S':
      case 't':
      case 'T':
      case 'c':
      case 'C':
      case 'w':
      case 'W':
      case 'a':
      case 'A':
      case 'd':
      case 'D':
      case 'v':
      case 'V':
      case 'p':
      case 'P':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const kyvo::RewriteResult as_work = kyvo::rewrite_sql(text, "work");
  const kyvo::RewriteResult as_main = kyvo::rewrite_sql(text, "main");
  if (!may_rewrite(text) && (as_work.sql != text || as_main.sql != text))
    zfuzz::fail("a text with nothing to rewrite changed");
  for (const std::string &part : kyvo::split_statements(text)) {
    kyvo::first_keyword(part);
    kyvo::count_parameters(part);
  }
  kyvo::primary_key_constraint_name(text);
  kyvo::foreign_key_constraint_names(text);
  const std::string message(text);
  const std::string renamed = kyvo::with_user_schema(message, "work");
  if (message.find("main.") == std::string::npos && renamed != message)
    zfuzz::fail("a message without main. was renamed");
  kyvo::sqlstate_for(SQLITE_ERROR, message);
  return 0;
}
