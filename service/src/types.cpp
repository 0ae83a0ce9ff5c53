/*
 * Turns the type text of a column declaration into a service type name with size and scale, and
 * that result into the numbers ODBC clients expect. When the declaration is empty the name stays
 * empty, and the storage class of a value can supply one instead. The name then selects the branch
 * in odbc_info. The table at the end lists those names again and repeats their column sizes, so a
 * change to one side has to be made on the other too.
 */
#include "types.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kyvo {
namespace {

// Whitespace is only remembered when met and written before the next visible character, so runs
// shrink to one space and both ends are dropped: "  double   precision " becomes "DOUBLE
// PRECISION". The exact name comparisons in map_declared_type depend on this form.
std::string upper_trimmed(const std::string &s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

bool contains(const std::string &s, const char *what) {
  return s.find(what) != std::string::npos;
}

}  // namespace

ServiceType map_declared_type(const char *decl) {
  ServiceType t;
  if (decl == nullptr || *decl == '\0') return t;
  std::string d = upper_trimmed(decl);
  // Split "BASE(p, s) rest" into the base words and the numeric arguments.
  std::string base = d;
  const auto open = d.find('(');
  if (open != std::string::npos) {
    // Trimmed again because "DECIMAL (12,4)" leaves "DECIMAL " in front of the parenthesis, which
    // would match no name.
    base = upper_trimmed(d.substr(0, open));
    const auto close = d.find(')', open);
    std::string args =
        d.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    char *end = nullptr;
    // For "DECIMAL(12,4)" args is "12,4": strtol stops at the comma with 12, and the second call
    // starts after it and gives 4. When no number leads, as in "VARCHAR(MAX)", end stays at the
    // start and both size and scale remain -1. Negative numbers are clamped to 0.
    long p = std::strtol(args.c_str(), &end, 10);
    if (end != args.c_str()) {
      t.size = static_cast<int>(std::clamp(p, 0L, 2147483647L));
      const auto comma = args.find(',');
      if (comma != std::string::npos) {
        long s = std::strtol(args.c_str() + comma + 1, &end, 10);
        t.scale = static_cast<int>(std::clamp(s, 0L, 2147483647L));
      }
    }
    // Trailing words after the parenthesis ("TIMESTAMP(3) WITH TIME ZONE").
    if (close != std::string::npos) base = upper_trimmed(base + " " + d.substr(close + 1));
  }
  auto is = [&](std::initializer_list<const char *> names) {
    for (auto n : names)
      if (base == n) return true;
    return false;
  };
  // Whole names are tried before the substring tests further down, which are broader: "TINYINT"
  // also contains INT and would otherwise come out as LONG. Among the substring tests the order
  // matters too, since the first match wins.
  if (is({"TINYINT", "BYTE", "INT1"})) {
    t.name = "BYTE";
  } else if (is({"SMALLINT", "SHORT", "INT2"})) {
    t.name = "SHORT";
  } else if (is({"INT", "INTEGER", "MEDIUMINT", "INT4"})) {
    t.name = "INTEGER";
  } else if (is({"BIGINT", "LONG", "INT8", "UNSIGNED BIG INT"})) {
    t.name = "LONG";
  } else if (is({"FLOAT4"})) {
    t.name = "FLOAT";
  } else if (is({"REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION", "FLOAT8"})) {
    // SQLite stores every real as an 8-byte double, and SQL's FLOAT is double
    // precision unless told otherwise: reporting single precision would lose digits.
    t.name = "DOUBLE";
  } else if (is({"DECIMAL", "NUMERIC", "DEC", "NUMBER"})) {
    t.name = "DECIMAL";
  } else if (is({"BOOLEAN", "BOOL", "BIT"})) {
    t.name = "BOOLEAN";
  } else if (is({"DATE"})) {
    t.name = "DATE";
  } else if (is({"TIME", "TIME WITHOUT TIME ZONE"})) {
    t.name = "TIME";
  } else if (is({"TIMESTAMP", "DATETIME", "DATE_TIME", "TIMESTAMP WITHOUT TIME ZONE"})) {
    t.name = "DATE_TIME";
  } else if (is({"TIMESTAMP WITH TIME ZONE", "TIMESTAMPTZ", "OFFSET_DATE_TIME"})) {
    t.name = "OFFSET_DATE_TIME";
  } else if (is({"TIME WITH TIME ZONE", "TIMETZ", "OFFSET_TIME"})) {
    t.name = "OFFSET_TIME";
  } else if (is({"ZONED_DATE_TIME", "INSTANT", "JSON", "STRING", "BYTES"})) {
    t.name = base;
  } else if (is({"BLOB", "BINARY", "VARBINARY", "BYTEA"})) {
    t.name = "BYTES";
  } else if (contains(base, "INT")) {
    t.name = "LONG";  // SQLite's own affinity rule: any name containing INT is integer
  } else if (contains(base, "CHAR") || contains(base, "CLOB") || contains(base, "TEXT")) {
    t.name = "STRING";
  } else if (contains(base, "BLOB")) {
    t.name = "BYTES";
  } else if (contains(base, "REAL") || contains(base, "FLOA") || contains(base, "DOUB")) {
    t.name = "DOUBLE";
  } else {
    t.name = "DECIMAL";  // NUMERIC affinity
  }
  // A size only means something for these; drop stray arguments elsewhere.
  if (t.name != "STRING" && t.name != "BYTES" && t.name != "DECIMAL") {
    // "INT(11)" thus reports INTEGER without a size, the same as plain "INT".
    t.size = -1;
    t.scale = -1;
  }
  // Text and bytes keep their size but no scale: "VARCHAR(40,2)" ends with size 40 and scale -1.
  if (t.name != "DECIMAL") t.scale = -1;
  return t;
}

const char *service_type_for_value_class(int sqlite_class) {
  switch (sqlite_class) {
    case SQLITE_INTEGER:
      return "LONG";
    case SQLITE_FLOAT:
      return "DOUBLE";
    case SQLITE_BLOB:
      return "BYTES";
    // Takes in text and also SQLITE_NULL, so a column in which no value was seen is reported as
    // STRING.
    default:
      return "STRING";
  }
}

OdbcColumnInfo odbc_info(const ServiceType &t) {
  constexpr int kUnbounded = 65535;
  constexpr int kLongText = kMaxLongTextChars;
  const std::string &n = t.name;
  // Starting value, returned unchanged for a name that no branch below knows, including the empty
  // one. The bounded text branch overwrites just its sizes and keeps the rest.
  OdbcColumnInfo i{-9, kUnbounded, 2 * kUnbounded, -1, -1, -9, -1, 2 * kUnbounded};
  // For numbers the concise and the verbose type are the same, and the radix is 10 because sizes
  // count decimal digits.
  auto num = [&](int type, int size, int octets, int digits) {
    i = {type, size, octets, digits, 10, type, -1, -1};
  };
  // Dates and times share verbose type 9 and are told apart by sub. The 16 octets are those of a
  // timestamp structure; the DATE and TIME branches replace them with 6.
  auto dt = [&](int type, int size, int sub, int digits) {
    i = {type, size, 16, digits, -1, 9, sub, -1};
  };
  if ((n == "STRING" || n == "BYTES" || n == "JSON") && t.size <= 0) {
    // Values of no declared length are long text, read in pieces (SQLGetData) by clients.
    i = {-10, kLongText, 2 * kLongText, -1, -1, -10, -1, 2 * kLongText};
  } else if (n == "STRING" || n == "BYTES" || n == "JSON") {
    const int size = t.size;
    i.column_size = size;
    // Two octets per character: size 40 gives 80. Above 1073741823 doubling would overflow an int,
    // so the largest int is used.
    i.buffer_length = i.char_octet_length = size > 1073741823 ? 2147483647 : 2 * size;
  } else if (n == "BYTE") {
    num(-6, 3, 1, 0);
  } else if (n == "SHORT") {
    num(5, 5, 2, 0);
  } else if (n == "INTEGER") {
    num(4, 10, 4, 0);
  } else if (n == "LONG") {
    num(-5, 19, 8, 0);
  } else if (n == "FLOAT") {
    num(7, 7, 4, -1);
  } else if (n == "DOUBLE") {
    num(8, 15, 8, -1);
  } else if (n == "DECIMAL") {
    // A DECIMAL without a positive precision is described with 38 digits and, lacking a scale,
    // with 0. DECIMAL(12,4) gives precision 12, scale 4 and 14 octets, the two extra being room
    // for sign and decimal point.
    const int p = t.size > 0 ? t.size : 38;
    num(3, p, p + 2, t.scale >= 0 ? t.scale : 0);
  } else if (n == "BOOLEAN") {
    // Described as text of five characters, enough for "false", at two octets each.
    i = {-9, 5, 10, -1, -1, -9, -1, 10};
  } else if (n == "DATE") {
    dt(91, 10, 1, -1);
    i.buffer_length = 6;
  } else if (n == "TIME" || n == "OFFSET_TIME") {
    // 8 characters hold hh:mm:ss; an offset such as +02:00 adds 6, giving 14.
    dt(92, n == "TIME" ? 8 : 14, 2, 0);
    i.buffer_length = 6;
  } else if (n == "DATE_TIME" || n == "OFFSET_DATE_TIME" || n == "ZONED_DATE_TIME" ||
             n == "INSTANT") {
    // 23 characters hold a date and time with milliseconds, such as 2021-03-04T05:06:07.250; 29
    // leaves room for a 6-character offset as well.
    dt(93, n == "DATE_TIME" || n == "INSTANT" ? 23 : 29, 3, 3);
  }
  return i;
}

// STRING, BYTES and JSON each have two rows, one for long text and one for bounded text, so a name
// alone does not identify a row. The table is built on the first call and the reference stays
// valid afterwards.
const std::vector<TypeRow> &service_type_rows() {
  // Ordered by ODBC type as SQLGetTypeInfo requires; the best match of each ODBC type
  // comes first. Types with ODBC type 0 exist in the service's type system but cannot
  // be stored in a column here.
  static const std::vector<TypeRow> rows = {
      {"STRING", -10, kMaxLongTextChars, "'", "'", nullptr, 1, 3, -1, -1, -1, -1, -1},
      {"BYTES", -10, kMaxLongTextChars, "X'", "'", nullptr, 0, 2, -1, -1, -1, -1, -1},
      {"JSON", -10, kMaxLongTextChars, "'", "'", nullptr, 1, 3, -1, -1, -1, -1, -1},
      {"STRING", -9, 65535, "'", "'", "max length", 1, 3, -1, -1, -1, -1, -1},
      {"BOOLEAN", -9, 5, nullptr, nullptr, nullptr, 0, 2, -1, -1, -1, -1, -1},
      {"BYTES", -9, 65535, "X'", "'", "max length", 0, 2, -1, -1, -1, -1, -1},
      {"JSON", -9, 65535, "'", "'", nullptr, 1, 3, -1, -1, -1, -1, -1},
      {"BYTE", -6, 3, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -1, 10},
      {"LONG", -5, 19, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -1, 10},
      {"DECIMAL", 3, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 38, -1, 10},
      {"INTEGER", 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -1, 10},
      {"SHORT", 5, 5, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -1, 10},
      {"FLOAT", 7, 7, nullptr, nullptr, nullptr, 0, 2, 0, -1, -1, -1, 10},
      {"DOUBLE", 8, 15, nullptr, nullptr, nullptr, 0, 2, 0, -1, -1, -1, 10},
      {"DATE", 91, 10, "'", "'", nullptr, 0, 2, -1, -1, -1, 1, -1},
      {"TIME", 92, 8, "'", "'", nullptr, 0, 2, -1, 0, 0, 2, -1},
      {"OFFSET_TIME", 92, 14, "'", "'", nullptr, 0, 2, -1, 0, 0, 2, -1},
      {"DATE_TIME", 93, 23, "'", "'", nullptr, 0, 2, -1, 3, 3, 3, -1},
      {"OFFSET_DATE_TIME", 93, 29, "'", "'", nullptr, 0, 2, -1, 3, 3, 3, -1},
      {"ZONED_DATE_TIME", 93, 29, "'", "'", nullptr, 0, 2, -1, 3, 3, 3, -1},
      {"INSTANT", 93, 23, "'", "'", nullptr, 0, 2, -1, 3, 3, 3, -1},
      {"NUMERIC", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"PERIOD", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"DURATION", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"ARRAY", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"LIST", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"MAP", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"TYPE", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"IEXTERNALIZABLE", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"RESULT_SET", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
      {"STATUS_RESULT_SET", 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1, -1, -1, -1},
  };
  return rows;
}

}  // namespace kyvo
