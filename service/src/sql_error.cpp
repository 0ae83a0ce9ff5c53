#include "sql_error.hpp"

#include <cctype>

namespace kyvo {
namespace {

constexpr const char *kGeneralError = "HY000";

// By result code: an extended code matches exactly, a primary code (below 256) matches
// every extended code of its family. The first match wins, so exact codes come first.
struct CodeRule {
  int code;
  const char *sql_state;
};

const CodeRule kCodeRules[] = {
    // STRICT tables refuse a value of the wrong type as a constraint.
    {SQLITE_CONSTRAINT_DATATYPE, "22018"},
    // Unique, primary key, foreign key, not null, check, trigger RAISE(ABORT, ...).
    {SQLITE_CONSTRAINT, "23000"},
    {SQLITE_MISMATCH, "22018"},
    {SQLITE_TOOBIG, "22001"},
    // Another session held the lock for longer than the busy time-out, or a read
    // transaction's snapshot went stale before it could write: retrying the
    // transaction is the remedy either way.
    {SQLITE_BUSY, "40001"},
    {SQLITE_LOCKED, "40001"},
    {SQLITE_INTERRUPT, "HY008"},
    {SQLITE_READONLY, "25000"},
    // Refused by the authorizer: an access violation.
    {SQLITE_AUTH, "42000"},
    {SQLITE_NOMEM, "HY001"},
};

// SQLITE_ERROR covers most errors of a text; its message tells them apart.
enum class Match { Prefix, Contains, PrefixAndSuffix };

struct MessageRule {
  Match match;
  const char *text;
  const char *suffix;  // for PrefixAndSuffix
  const char *sql_state;
};

const MessageRule kMessageRules[] = {
    {Match::Prefix, "no such table: ", nullptr, "42S02"},
    {Match::Prefix, "no such view: ", nullptr, "42S02"},
    {Match::Prefix, "no such column: ", nullptr, "42S22"},
    {Match::PrefixAndSuffix, "table ", " already exists", "42S01"},
    {Match::PrefixAndSuffix, "view ", " already exists", "42S01"},
    {Match::PrefixAndSuffix, "index ", " already exists", "42S11"},
    {Match::Prefix, "no such index: ", nullptr, "42S12"},
    {Match::Prefix, "duplicate column name: ", nullptr, "42S21"},
    {Match::Contains, "syntax error", nullptr, "42000"},
    {Match::Prefix, "incomplete input", nullptr, "42000"},
    {Match::Prefix, "unrecognized token: ", nullptr, "42000"},
    {Match::Prefix, "no such function: ", nullptr, "42000"},
    {Match::Prefix, "wrong number of arguments to function ", nullptr, "42000"},
    {Match::Prefix, "cannot commit - no transaction is active", nullptr, "25000"},
    {Match::Prefix, "cannot rollback - no transaction is active", nullptr, "25000"},
    {Match::Prefix, "cannot start a transaction within a transaction", nullptr, "25000"},
};

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

bool matches(const MessageRule &r, std::string_view message) {
  switch (r.match) {
    case Match::Prefix:
      return starts_with(message, r.text);
    case Match::Contains:
      return message.find(r.text) != std::string_view::npos;
    case Match::PrefixAndSuffix:
      return starts_with(message, r.text) && ends_with(message, r.suffix) &&
             message.size() > std::string_view(r.text).size() + std::string_view(r.suffix).size();
  }
  return false;
}

bool ident_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u == '_' || u == '$' || u >= 0x80;
}

}  // namespace

const std::string &SqlError::state() const {
  static const std::string general(kGeneralError);
  return sql_state.empty() ? general : sql_state;
}

const char *sqlstate_for(int extended_code, std::string_view message) {
  for (const CodeRule &r : kCodeRules) {
    const bool family = r.code < 256;
    if (family ? (extended_code & 0xff) == r.code : extended_code == r.code) return r.sql_state;
  }
  if ((extended_code & 0xff) == SQLITE_ERROR) {
    for (const MessageRule &r : kMessageRules)
      if (matches(r, message)) return r.sql_state;
  }
  return kGeneralError;
}

SqlError sqlite_error(sqlite3 *db) {
  const int code = sqlite3_extended_errcode(db);
  std::string message = sqlite3_errmsg(db);
  const char *state = sqlstate_for(code, message);
  return SqlError(std::move(message), state);
}

SqlError sqlite_error(int code, const std::string &prefix) {
  const char *text = sqlite3_errstr(code);
  return SqlError(prefix + text, sqlstate_for(code, text));
}

std::string with_user_schema(std::string message, const std::string &default_schema) {
  static const std::string kMain = "main.";
  if (default_schema.empty() || default_schema == "main") return message;
  std::string out;
  size_t from = 0;
  for (size_t at = message.find(kMain); at != std::string::npos; at = message.find(kMain, at + 1)) {
    if (at > 0 && ident_char(message[at - 1])) continue;  // "domain.x" is no schema
    out.append(message, from, at - from).append(default_schema).push_back('.');
    from = at + kMain.size();
  }
  if (from == 0) return message;
  out.append(message, from, std::string::npos);
  return out;
}

}  // namespace kyvo
