/*
 * Turns one ODBC scalar function call, given as a name and finished argument texts, into SQLite
 * expression text. CONVERT is looked up in a table of target types, other names in a table keyed
 * by name and argument count, and both paths fill a template through expand. The work is on text
 * alone: arguments are neither parsed nor checked, and no state is kept between calls. Templates
 * that call kyvo_odbc_* functions need register_odbc_functions to have run on the connection that
 * executes the result.
 */
#include "odbc_escapes.hpp"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

namespace kyvo {
namespace {

// One form of one function: $1, $2, ... stand for the arguments, each used once.
// Arguments used next to an operator are parenthesised, as they are whole expressions.
struct FunctionForm {
  // A name may fill several rows, one per argument count, as LOCATE, SUBSTRING, RAND and ROUND do.
  const char *name;
  // Must cover the highest $ number in sql, since expand indexes the arguments without a bounds
  // check.
  int args;
  const char *sql;
};

// strftime returns text, so the WHEN values are quoted. A NULL or unreadable date matches no
// branch and, with no ELSE, gives NULL.
constexpr const char *kDayName =
    "CASE strftime('%w', $1) WHEN '0' THEN 'Sunday' WHEN '1' THEN 'Monday' WHEN '2' THEN "
    "'Tuesday' WHEN '3' THEN 'Wednesday' WHEN '4' THEN 'Thursday' WHEN '5' THEN 'Friday' WHEN "
    "'6' THEN 'Saturday' END";
// %m pads to two digits, so the branches need '01' rather than '1'.
constexpr const char *kMonthName =
    "CASE strftime('%m', $1) WHEN '01' THEN 'January' WHEN '02' THEN 'February' WHEN '03' THEN "
    "'March' WHEN '04' THEN 'April' WHEN '05' THEN 'May' WHEN '06' THEN 'June' WHEN '07' THEN "
    "'July' WHEN '08' THEN 'August' WHEN '09' THEN 'September' WHEN '10' THEN 'October' WHEN "
    "'11' THEN 'November' WHEN '12' THEN 'December' END";

// A template with an operator at its top level is wrapped in parentheses, so that it stays whole
// inside a larger expression. QUARTER relies on integer division: month 3 gives (3 + 2) / 3 = 1,
// month 11 gives (11 + 2) / 3 = 4.
const FunctionForm kForms[] = {
    // String functions; positions and lengths count characters.
    {"ASCII", 1, "unicode($1)"},
    {"CHAR", 1, "char($1)"},
    {"CHAR_LENGTH", 1, "length($1)"},
    {"CHARACTER_LENGTH", 1, "length($1)"},
    {"CONCAT", 2, "(($1) || ($2))"},
    {"LCASE", 1, "lower($1)"},
    {"LEFT", 2, "substr($1, 1, $2)"},
    {"LENGTH", 1, "length(rtrim($1, ' '))"},  // trailing blanks do not count
    {"LOCATE", 2, "kyvo_odbc_locate($1, $2)"},
    {"LOCATE", 3, "kyvo_odbc_locate($1, $2, $3)"},
    {"LTRIM", 1, "ltrim($1, ' ')"},
    {"OCTET_LENGTH", 1, "length(CAST($1 AS BLOB))"},
    {"REPLACE", 3, "replace($1, $2, $3)"},
    {"RIGHT", 2, "kyvo_odbc_right($1, $2)"},
    {"RTRIM", 1, "rtrim($1, ' ')"},
    {"SPACE", 1, "kyvo_odbc_space($1)"},
    {"SUBSTRING", 2, "substr($1, $2)"},
    {"SUBSTRING", 3, "substr($1, $2, $3)"},
    {"UCASE", 1, "upper($1)"},
    // Numeric functions.
    {"ABS", 1, "abs($1)"},
    {"ACOS", 1, "acos($1)"},
    {"ASIN", 1, "asin($1)"},
    {"ATAN", 1, "atan($1)"},
    {"ATAN2", 2, "atan2($2, $1)"},  // ODBC's order is x, y; SQLite's atan2 takes y, x
    {"CEILING", 1, "ceil($1)"},
    {"COS", 1, "cos($1)"},
    {"COT", 1, "(1.0 / tan($1))"},
    {"DEGREES", 1, "degrees($1)"},
    {"EXP", 1, "exp($1)"},
    {"FLOOR", 1, "floor($1)"},
    {"LOG", 1, "ln($1)"},
    {"LOG10", 1, "log10($1)"},
    {"MOD", 2, "(($1) % ($2))"},
    {"PI", 0, "pi()"},
    {"POWER", 2, "pow($1, $2)"},
    {"RADIANS", 1, "radians($1)"},
    {"RAND", 0, "kyvo_odbc_rand()"},
    {"RAND", 1, "kyvo_odbc_rand($1)"},
    {"ROUND", 1, "round($1)"},
    {"ROUND", 2, "kyvo_odbc_round($1, $2)"},
    {"SIGN", 1, "sign($1)"},
    {"SIN", 1, "sin($1)"},
    {"SQRT", 1, "sqrt($1)"},
    {"TAN", 1, "tan($1)"},
    {"TRUNCATE", 2, "kyvo_odbc_truncate($1, $2)"},
    // Date and time functions; the clock is UTC, as SQLite's CURRENT_TIMESTAMP.
    {"CURDATE", 0, "date('now')"},
    {"CURRENT_DATE", 0, "date('now')"},
    {"CURTIME", 0, "time('now')"},
    {"CURRENT_TIME", 0, "time('now')"},
    {"NOW", 0, "datetime('now')"},
    {"CURRENT_TIMESTAMP", 0, "datetime('now')"},
    {"DAYNAME", 1, kDayName},
    {"DAYOFMONTH", 1, "CAST(strftime('%d', $1) AS INTEGER)"},
    {"DAYOFWEEK", 1, "(CAST(strftime('%w', $1) AS INTEGER) + 1)"},  // Sunday is 1
    {"DAYOFYEAR", 1, "CAST(strftime('%j', $1) AS INTEGER)"},
    {"HOUR", 1, "CAST(strftime('%H', $1) AS INTEGER)"},
    {"MINUTE", 1, "CAST(strftime('%M', $1) AS INTEGER)"},
    {"MONTH", 1, "CAST(strftime('%m', $1) AS INTEGER)"},
    {"MONTHNAME", 1, kMonthName},
    {"QUARTER", 1, "((CAST(strftime('%m', $1) AS INTEGER) + 2) / 3)"},
    {"SECOND", 1, "CAST(strftime('%S', $1) AS INTEGER)"},
    {"WEEK", 1, "kyvo_odbc_week($1)"},
    {"YEAR", 1, "CAST(strftime('%Y', $1) AS INTEGER)"},
    // System functions.
    {"DATABASE", 0, "kyvo_odbc_database()"},
    {"IFNULL", 2, "ifnull($1, $2)"},
    {"USER", 0, "kyvo_odbc_user()"},
};

// CONVERT's target types (with or without the SQL_ prefix) as SQLite expressions.
struct ConvertForm {
  const char *type;
  // Uses $1 alone, because the second argument is the type name and has no place in the output.
  const char *sql;
};

// Types that share a cast behave alike: 300 stays 300 as TINYINT as well as BIGINT. BIT casts to
// an integer before the test, so 0.5 becomes 0. The timestamp forms keep fractional seconds
// through %f.
const ConvertForm kConverts[] = {
    {"BIGINT", "CAST($1 AS INTEGER)"},
    {"INTEGER", "CAST($1 AS INTEGER)"},
    {"SMALLINT", "CAST($1 AS INTEGER)"},
    {"TINYINT", "CAST($1 AS INTEGER)"},
    {"BIT", "(CAST($1 AS INTEGER) <> 0)"},
    {"DOUBLE", "CAST($1 AS REAL)"},
    {"FLOAT", "CAST($1 AS REAL)"},
    {"REAL", "CAST($1 AS REAL)"},
    {"DECIMAL", "CAST($1 AS NUMERIC)"},
    {"NUMERIC", "CAST($1 AS NUMERIC)"},
    {"CHAR", "CAST($1 AS TEXT)"},
    {"VARCHAR", "CAST($1 AS TEXT)"},
    {"LONGVARCHAR", "CAST($1 AS TEXT)"},
    {"WCHAR", "CAST($1 AS TEXT)"},
    {"WVARCHAR", "CAST($1 AS TEXT)"},
    {"WLONGVARCHAR", "CAST($1 AS TEXT)"},
    {"BINARY", "CAST($1 AS BLOB)"},
    {"VARBINARY", "CAST($1 AS BLOB)"},
    {"LONGVARBINARY", "CAST($1 AS BLOB)"},
    {"DATE", "date($1)"},
    {"TYPE_DATE", "date($1)"},
    {"TIME", "time($1)"},
    {"TYPE_TIME", "time($1)"},
    {"TIMESTAMP", "strftime('%Y-%m-%d %H:%M:%f', $1)"},
    {"TYPE_TIMESTAMP", "strftime('%Y-%m-%d %H:%M:%f', $1)"},
};

// Copies the template, putting args[N - 1] where $N stands: with a and b, atan2($2, $1) becomes
// atan2(b, a). Only the template is scanned, so a $1 inside an argument's own text is left as it
// is.
std::string expand(const char *form, const std::vector<std::string> &args) {
  std::string out;
  for (const char *p = form; *p; ++p) {
    // At the last character p[1] is the terminating zero, which fails the range test, so a final $
    // is copied literally. One digit is read, which limits a template to nine arguments.
    if (*p == '$' && p[1] >= '1' && p[1] <= '9') {
      out.append(args[static_cast<size_t>(p[1] - '1')]);
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

std::string trimmed(const std::string &s) {
  // The kept text is the half-open range [b, e); blank input ends with b == e and gives an empty
  // string. The casts below are needed because isspace is undefined for negative char values.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The second argument is a bare type word that picks a row: price and SQL_DOUBLE give CAST(price
// AS REAL).
std::optional<std::string> convert_sql(const std::vector<std::string> &args, std::string &error) {
  if (args.size() != 2) {
    error = "{fn CONVERT(value, SQL_type)} takes two arguments";
    return std::nullopt;
  }
  std::string type = trimmed(args[1]);
  // SQL_TYPE_DATE is looked up as TYPE_DATE. The length test leaves a lone SQL_ whole, and it then
  // fails as unknown.
  if (type.size() > 4 && sqlite3_strnicmp(type.c_str(), "SQL_", 4) == 0) type.erase(0, 4);
  for (const ConvertForm &c : kConverts)
    if (sqlite3_stricmp(c.type, type.c_str()) == 0) return expand(c.sql, args);
  // Quotes the argument again because type may have lost its prefix.
  error = "{fn CONVERT}: unknown SQL type " + trimmed(args[1]);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> odbc_function_sql(const std::string &name,
                                             const std::vector<std::string> &args,
                                             std::string &error) {
  if (sqlite3_stricmp(name.c_str(), "CONVERT") == 0) return convert_sql(args, error);
  // Tells a wrong argument count from a name in no row: LEFT with one argument is an error, an
  // unlisted name becomes a plain call.
  bool known = false;
  for (const FunctionForm &f : kForms) {
    if (sqlite3_stricmp(f.name, name.c_str()) != 0) continue;
    known = true;
    // A mismatch does not end the search, as a later row may fit: LOCATE with three arguments
    // passes its two-argument row first.
    if (static_cast<size_t>(f.args) == args.size()) return expand(f.sql, args);
  }
  if (known) {
    error = "{fn " + name + "}: wrong number of arguments (" + std::to_string(args.size()) + ")";
    return std::nullopt;
  }
  // Not one of ODBC's functions: call the service's function of that name.
  std::string out = name + "(";
  // The comma goes before each argument but the first, so an empty list gives name().
  for (size_t i = 0; i < args.size(); ++i) out.append(i ? ", " : "").append(args[i]);
  return out + ")";
}

}  // namespace kyvo
