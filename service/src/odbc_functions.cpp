#include "odbc_functions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kyvo {
namespace {

std::string_view text_arg(sqlite3_value *v) {
  const auto p = reinterpret_cast<const char *>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

bool any_null(int argc, sqlite3_value **argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

// Byte offset of character `n` (0-based) of UTF-8 text `s`, or s.size() past the end.
size_t char_offset(std::string_view s, int64_t n) {
  size_t at = 0;
  for (; at < s.size() && n > 0; --n) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

int64_t char_count(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// RIGHT(text, n): the last n characters.
void fn_right(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view s = text_arg(argv[0]);
  const int64_t n = sqlite3_value_int64(argv[1]);
  const int64_t len = char_count(s);
  const size_t from = n <= 0 ? s.size() : n >= len ? 0 : char_offset(s, len - n);
  sqlite3_result_text64(ctx, s.data() + from, s.size() - from, SQLITE_TRANSIENT, SQLITE_UTF8);
}

// LOCATE(needle, text [, start]): 1-based character position of needle in text at or
// after start, 0 when absent.
void fn_locate(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view needle = text_arg(argv[0]);
  const std::string_view s = text_arg(argv[1]);
  const int64_t start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
  if (start < 1) return sqlite3_result_int64(ctx, 0);
  const size_t from = char_offset(s, start - 1);
  if (from >= s.size() && !(needle.empty() && from == s.size()))
    return sqlite3_result_int64(ctx, 0);
  const size_t at = s.find(needle, from);
  if (at == std::string_view::npos) return sqlite3_result_int64(ctx, 0);
  sqlite3_result_int64(ctx, char_count(s.substr(0, at)) + 1);
}

// SPACE(n): n blanks (at most SQLite's string limit, checked by SQLite itself).
void fn_space(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  const int64_t n = sqlite3_value_int64(argv[0]);
  if (n <= 0) return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
  if (n > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1))
    return sqlite3_result_error_toobig(ctx);
  sqlite3_result_text64(ctx, std::string(static_cast<size_t>(n), ' ').c_str(),
                        static_cast<sqlite3_uint64>(n), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// RAND([seed]): a real in [0, 1); a seed starts a repeatable sequence for this
// connection, as ODBC's RAND(seed) does.
void fn_rand(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  if (argc > 0 && sqlite3_value_type(argv[0]) != SQLITE_NULL)
    engine.seed(static_cast<uint64_t>(sqlite3_value_int64(argv[0])));
  sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0.0, 1.0)(engine));
}

int64_t pow10_int(int64_t n) {
  int64_t p = 1;
  while (n-- > 0 && p <= INT64_MAX / 10) p *= 10;
  return p;
}

// ROUND(x, n) and TRUNCATE(x, n): n digits after the point; a negative n works left
// of it (ROUND(1250, -2) is 1300). Integers stay integers.
void round_or_truncate(sqlite3_context *ctx, sqlite3_value **argv, bool truncate) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  const int64_t n = sqlite3_value_int64(argv[1]);
  if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER) {
    const int64_t v = sqlite3_value_int64(argv[0]);
    if (n >= 0) return sqlite3_result_int64(ctx, v);
    if (-n > 18) return sqlite3_result_int64(ctx, 0);
    const int64_t p = pow10_int(-n);
    int64_t q = v / p;
    const int64_t r = v % p;
    if (!truncate && 2 * (r < 0 ? -r : r) >= p) q += v < 0 ? -1 : 1;
    return sqlite3_result_int64(ctx, q * p);
  }
  const double v = sqlite3_value_double(argv[0]);
  if (n < 0) {
    const double p = std::pow(10.0, static_cast<double>(-n));
    return sqlite3_result_double(ctx, (truncate ? std::trunc(v / p) : std::round(v / p)) * p);
  }
  // Work on the decimal digits the value is written with, so that TRUNCATE(1.15, 1) is
  // 1.1 and ROUND(2.675, 2) is 2.68 as the literal reads, not as its binary value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return sqlite3_result_double(ctx, v);
  std::string digits(buf, r.ptr);
  const size_t dot = digits.find('.');
  if (dot == std::string::npos || digits.size() - dot - 1 <= static_cast<size_t>(n))
    return sqlite3_result_double(ctx, v);
  const bool up = !truncate && digits[dot + 1 + static_cast<size_t>(n)] >= '5';
  digits.resize(dot + 1 + static_cast<size_t>(n));
  double out = std::strtod(digits.c_str(), nullptr);
  if (up) out += std::copysign(std::pow(10.0, -static_cast<double>(n)), v);
  // The step may add binary noise: write the result back with n decimals.
  auto w = std::to_chars(buf, buf + sizeof buf, out, std::chars_format::fixed, static_cast<int>(n));
  if (w.ec == std::errc()) out = std::strtod(std::string(buf, w.ptr).c_str(), nullptr);
  sqlite3_result_double(ctx, out);
}

void fn_round(sqlite3_context *ctx, int, sqlite3_value **argv) {
  round_or_truncate(ctx, argv, false);
}
void fn_truncate(sqlite3_context *ctx, int, sqlite3_value **argv) {
  round_or_truncate(ctx, argv, true);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// WEEK(date): week of the year, 1 to 53; weeks start on Sunday and week 1 holds
// January 1st.
void fn_week(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view s = text_arg(argv[0]);
  int y = 0, m = 0, d = 0;
  auto num = [&](size_t at, size_t len, int &out) {
    return at + len <= s.size() &&
           std::from_chars(s.data() + at, s.data() + at + len, out).ptr == s.data() + at + len;
  };
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, m) || s[7] != '-' ||
      !num(8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
    return sqlite3_result_null(ctx);
  const int64_t jan1 = days_from_civil(y, 1, 1);
  const int64_t jan1_weekday = ((jan1 % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday; 0 Sunday
  const int64_t day_of_year = days_from_civil(y, m, d) - jan1;
  sqlite3_result_int64(ctx, (day_of_year + jan1_weekday) / 7 + 1);
}

void fn_user(sqlite3_context *ctx, int, sqlite3_value **) {
  const auto *c = static_cast<const CatalogContext *>(sqlite3_user_data(ctx));
  sqlite3_result_text(ctx, c->user.c_str(), static_cast<int>(c->user.size()), SQLITE_TRANSIENT);
}

void fn_database(sqlite3_context *ctx, int, sqlite3_value **) {
  const auto *c = static_cast<const CatalogContext *>(sqlite3_user_data(ctx));
  sqlite3_result_text(ctx, c->default_schema.c_str(), static_cast<int>(c->default_schema.size()),
                      SQLITE_TRANSIENT);
}

// kyvo_string_agg(value, separator, key, flags, ...): string_agg with ORDER BY, which
// SQLite 3.40 does not parse inside an aggregate's parentheses. The rows are kept with
// copies of their keys and joined in key order when the group ends, as group_concat
// would: NULL values are left out, each separator is the one given with the value after
// it, and a group without values is NULL.
struct AggRow {
  std::string value;
  std::string separator;
  std::vector<sqlite3_value *> keys;  // owned (sqlite3_value_dup)
};

struct AggState {
  std::vector<AggRow> rows;
  std::vector<int> flags;  // per key: 1 DESC, 2 NULLS FIRST, 4 NULLS LAST
  ~AggState() {
    for (AggRow &row : rows)
      for (sqlite3_value *v : row.keys) sqlite3_value_free(v);
  }
};

// Storage classes in SQLite's order: NULL, numbers, text, blobs.
int storage_rank(sqlite3_value *v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

int compare_values(sqlite3_value *a, sqlite3_value *b) {
  const int ra = storage_rank(a), rb = storage_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1) {
    if (sqlite3_value_type(a) == SQLITE_INTEGER && sqlite3_value_type(b) == SQLITE_INTEGER) {
      const sqlite3_int64 x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
      return x < y ? -1 : x > y;
    }
    const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
    return x < y ? -1 : x > y;
  }
  if (ra == 0) return 0;
  // Text under the BINARY collation, and blobs, compare by their bytes.
  const void *pa =
      ra == 2 ? static_cast<const void *>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
  const void *pb =
      ra == 2 ? static_cast<const void *>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
  const int na = sqlite3_value_bytes(a), nb = sqlite3_value_bytes(b);
  const int c = std::memcmp(pa ? pa : "", pb ? pb : "", static_cast<size_t>(std::min(na, nb)));
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : na > nb;
}

void string_agg_step(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (argc < 4 || argc % 2 != 0) {
    return sqlite3_result_error(ctx, "kyvo_string_agg takes a value, a separator and key pairs",
                                -1);
  }
  // SQLite's aggregate memory is zeroed, not constructed: it holds a pointer to the state.
  auto *slot = static_cast<AggState **>(sqlite3_aggregate_context(ctx, sizeof(AggState *)));
  if (slot == nullptr) return sqlite3_result_error_nomem(ctx);
  if (*slot == nullptr) {
    *slot = new AggState();
    for (int k = 2; k < argc; k += 2) (*slot)->flags.push_back(sqlite3_value_int(argv[k + 1]));
  }
  AggState *state = *slot;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  AggRow row;
  row.value = std::string(text_arg(argv[0]));
  row.separator = std::string(text_arg(argv[1]));
  for (int k = 2; k < argc; k += 2) {
    sqlite3_value *copy = sqlite3_value_dup(argv[k]);
    if (copy == nullptr) {
      for (sqlite3_value *v : row.keys) sqlite3_value_free(v);
      return sqlite3_result_error_nomem(ctx);
    }
    row.keys.push_back(copy);
  }
  state->rows.push_back(std::move(row));
}

void string_agg_final(sqlite3_context *ctx) {
  auto *slot = static_cast<AggState **>(sqlite3_aggregate_context(ctx, 0));
  if (slot == nullptr || *slot == nullptr) return sqlite3_result_null(ctx);
  std::unique_ptr<AggState> state(*slot);
  *slot = nullptr;
  std::vector<AggRow> &rows = state->rows;
  const std::vector<int> &flags = state->flags;
  std::stable_sort(rows.begin(), rows.end(), [&](const AggRow &a, const AggRow &b) {
    for (size_t k = 0; k < flags.size() && k < a.keys.size() && k < b.keys.size(); ++k) {
      const bool desc = (flags[k] & 1) != 0;
      const bool a_null = sqlite3_value_type(a.keys[k]) == SQLITE_NULL;
      const bool b_null = sqlite3_value_type(b.keys[k]) == SQLITE_NULL;
      if (a_null != b_null && (flags[k] & 6) != 0) return a_null == ((flags[k] & 2) != 0);
      int c = compare_values(a.keys[k], b.keys[k]);
      if (desc) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out.append(rows[r].separator);
    out.append(rows[r].value);
  }
  if (rows.empty())
    sqlite3_result_null(ctx);
  else
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

struct FunctionDef {
  const char *name;
  int args;
  bool deterministic;
  void (*fn)(sqlite3_context *, int, sqlite3_value **);
};

const FunctionDef kFunctions[] = {
    {"kyvo_odbc_right", 2, true, fn_right},       {"kyvo_odbc_locate", 2, true, fn_locate},
    {"kyvo_odbc_locate", 3, true, fn_locate},     {"kyvo_odbc_space", 1, true, fn_space},
    {"kyvo_odbc_rand", 0, false, fn_rand},        {"kyvo_odbc_rand", 1, false, fn_rand},
    {"kyvo_odbc_round", 2, true, fn_round},       {"kyvo_odbc_truncate", 2, true, fn_truncate},
    {"kyvo_odbc_week", 1, true, fn_week},         {"kyvo_odbc_user", 0, true, fn_user},
    {"kyvo_odbc_database", 0, true, fn_database},
};

}  // namespace

void register_odbc_functions(sqlite3 *db, const CatalogContext *ctx) {
  for (const FunctionDef &f : kFunctions) {
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    sqlite3_create_function(db, f.name, f.args, flags, const_cast<CatalogContext *>(ctx), f.fn,
                            nullptr, nullptr);
  }
  sqlite3_create_function(db, "kyvo_string_agg", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          nullptr, string_agg_step, string_agg_final);
}

}  // namespace kyvo
