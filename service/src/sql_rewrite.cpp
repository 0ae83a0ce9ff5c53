/*
 * Turns SQL as an ODBC application writes it into text for SQLite, and answers small questions
 * about a statement's text. Both rest on tokenize, which cuts the text into typed views. Rewriter
 * walks the tokens from left to right, copies those it has no rule for and passes special forms to
 * handlers, which append a replacement and return how many tokens they used. Handlers call
 * rewrite_range on the parts inside a form, so nested forms are translated too. The first failure
 * is kept and returned beside the text. The free functions at the end scan the same kind of
 * tokens.
 */
#include "sql_rewrite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

#include "odbc_escapes.hpp"

namespace kyvo {
namespace {

// Comments count as Space, so whatever skips white space skips them too. A parameter such as ?1 or
// :name is a Punct of more than one character.
enum class Tok { Space, Ident, QuotedIdent, String, Number, Punct };

// The text is a view into the string given to tokenize, which must outlive the token.
struct Token {
  Tok kind;
  std::string_view text;
};

// Bytes from 0x80 up count as letters, so a UTF-8 name stays in one piece. A $ can continue a name
// but not start one, because at the start it introduces a parameter.
bool ident_start(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool ident_char(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Each byte of the input lands in exactly one token, so joining the token texts gives the input
// back. Nothing is rejected here: an unclosed comment or quote simply runs to the end of the text.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = s.size();
  auto push = [&](Tok k, size_t from) { out.push_back({k, s.substr(from, i - from)}); };
  while (i < n) {
    const size_t from = i;
    const unsigned char c = s[i];
    if (std::isspace(c)) {
      while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      push(Tok::Space, from);
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      // The newline is left out of the comment and starts the next Space token.
      push(Tok::Space, from);
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      push(Tok::Space, from);
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A bracketed name has no doubled form of its closing character, hence the tests for ] here
      // and in ident_value.
      const char close = c == '[' ? ']' : static_cast<char>(c);
      ++i;
      while (i < n) {
        if (s[i] == close) {
          // A doubled quote stands for one quote inside the literal.
          if (close != ']' && i + 1 < n && s[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      // Single quotes alone make a String. The other three forms are names: they can match the
      // default schema, but is_word does not take them for keywords.
      push(c == '\'' ? Tok::String : Tok::QuotedIdent, from);
    } else if (ident_start(c)) {
      while (i < n && ident_char(static_cast<unsigned char>(s[i]))) ++i;
      push(Tok::Ident, from);
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
      while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      // The sign of an exponent is not taken in: 1e-5 becomes 1e, - and 5, which are copied out
      // side by side and read the same again.
      push(Tok::Number, from);
    } else if ((c == '?' || c == ':' || c == '@' || c == '$') && i + 1 < n &&
               ident_char(static_cast<unsigned char>(s[i + 1]))) {
      ++i;  // parameter: ?NNN, :name, @name, $name
      while (i < n && ident_char(static_cast<unsigned char>(s[i]))) ++i;
      push(Tok::Punct, from);
    } else {
      ++i;
      push(Tok::Punct, from);
    }
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name an identifier token stands for, without its quotes.
std::string ident_value(const Token &t) {
  if (t.kind != Tok::QuotedIdent) return std::string(t.text);
  const char q = t.text[0];
  const char close = q == '[' ? ']' : q;
  std::string out;
  std::string_view body = t.text.substr(1);
  if (!body.empty() && body.back() == close) body.remove_suffix(1);
  for (size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    // The second quote of a doubled pair is skipped, so "a""b" gives a"b.
    if (close != ']' && body[i] == close && i + 1 < body.size() && body[i + 1] == close) ++i;
  }
  return out;
}

// The reverse of ident_value for double quotes: a"b becomes "a""b", so a column name taken from
// the source can be written out whatever characters it holds.
std::string quote_ident(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Holds the tokens of one text and rewrites them in a single run. The handlers share one contract:
// they append to out and return the number of tokens consumed from i on, where 0 means the form is
// not theirs and the token is to be copied as it stands. After a failure the walk goes on, so a
// handler must still return a count that moves it forward.
class Rewriter {
 public:
  Rewriter(std::string_view text, const std::string &default_schema)
      : toks_(tokenize(text)), default_schema_(default_schema) {
    // A name that stands on its own somewhere (a table, or an alias) makes "name." before a
    // column that table's, not the schema's.
    if (default_schema_ == "main") return;
    // One hit counts for the whole text, whichever statement holds it. With the default schema
    // app, the last word of "SELECT app.id FROM app" sets the flag, and app.id then keeps its
    // prefix.
    for (size_t i = 0; i < toks_.size(); ++i) {
      if (is_name(i) && iequals(ident_value(toks_[i]), default_schema_) &&
          !is_punct(next_sig(i + 1, toks_.size()), '.'))
        schema_named_table_ = true;
    }
  }

  // The text is filled in even when an error is set, and may then lack pieces, so the error has to
  // be looked at first.
  RewriteResult run() {
    RewriteResult r;
    r.sql = rewrite_range(0, toks_.size());
    r.error = error_;
    return r;
  }

 private:
  // The bound is the whole token list, not the range being rewritten; callers working in a range
  // compare with its end themselves. Asking for exactly one character keeps a bare ? apart from a
  // parameter like ?1.
  bool is_punct(size_t i, char c) const {
    return i < toks_.size() && toks_[i].kind == Tok::Punct && toks_[i].text.size() == 1 &&
           toks_[i].text[0] == c;
  }
  bool is_word(size_t i, const char *w) const {
    return i < toks_.size() && toks_[i].kind == Tok::Ident && iequals(toks_[i].text, w);
  }
  bool is_name(size_t i) const {
    return i < toks_.size() && (toks_[i].kind == Tok::Ident || toks_[i].kind == Tok::QuotedIdent);
  }
  // Next token that is not white space or a comment, at or after i (limit if none).
  size_t next_sig(size_t i, size_t limit) const {
    while (i < limit && toks_[i].kind == Tok::Space) ++i;
    // In a nested range, limit is often the index of a real token such as the closing parenthesis,
    // so callers must take a result equal to limit as "nothing found". An i already past limit
    // comes back unchanged.
    return i;
  }
  // Index just past the ")" matching the "(" at i, or limit when unbalanced.
  size_t match_paren(size_t i, size_t limit) const {
    int depth = 0;
    for (; i < limit; ++i) {
      if (is_punct(i, '(')) ++depth;
      if (is_punct(i, ')') && --depth == 0) return i + 1;
    }
    return limit;
  }
  // The first message wins because later ones can be mere consequences. After "empty argument in a
  // function call", for example, rewrite_escaped_call goes on to report unbalanced parentheses,
  // and that text is dropped.
  void fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
  }

  // Rewrites the tokens of [begin, end) and returns the new text. A nested call starts with fresh
  // state: the first word of an argument is treated like the start of a statement, and prev_sig
  // knows nothing of the tokens before the range.
  std::string rewrite_range(size_t begin, size_t end) {
    std::string out;
    out.reserve(64);
    bool at_source = true;  // statement start or just after "("
    bool statement_start = true;
    bool has_vacuum = false;
    bool has_pragma = false;
    bool create_head = false;  // in CREATE ... before any SELECT: ON names a table
    size_t prev_sig = std::string::npos;
    for (size_t i = begin; i < end;) {
      const Token &t = toks_[i];
      if (t.kind == Tok::Space) {
        // Copied without touching the state below, so a leading comment does not end
        // statement_start, and prev_sig still names the last real token.
        out.append(t.text);
        ++i;
        continue;
      }
      if (statement_start && t.kind == Tok::Ident) {
        if (iequals(t.text, "ATTACH") || iequals(t.text, "DETACH")) {
          fail("ATTACH and DETACH are not allowed; schemas are configured when the service starts");
        }
        // Both flags last until the next ";", since other words may come between: in VACUUM main
        // INTO 'x' the INTO is only the third word.
        has_vacuum = iequals(t.text, "VACUUM");
        has_pragma = iequals(t.text, "PRAGMA");
      }
      if (has_vacuum && is_word(i, "INTO")) fail("VACUUM INTO is not allowed");
      // Its rows name the server's files; pragma_database_list gives the schema names.
      if (has_pragma && is_word(i, "database_list"))
        fail(
            "PRAGMA database_list is not allowed; select name from pragma_database_list "
            "lists the schemas");
      // A name after a dot is the tail of a longer one, so in t.string_agg or x.app.y it is
      // neither the function nor the schema.
      const bool after_dot = prev_sig != std::string::npos && is_punct(prev_sig, '.');
      size_t consumed = 0;
      if (is_punct(i, '{')) {
        consumed = rewrite_escape(i, end, out);
      } else if (at_source && is_word(i, "SHOW")) {
        consumed = rewrite_show(i, end, out);
      } else if (at_source && is_word(i, "TABLE") && is_punct(next_sig(i + 1, end), '(')) {
        consumed = rewrite_inline_table(i, end, out);
      } else if (!after_dot && is_word(i, "com")) {
        consumed = rewrite_function_name(i, end, out);
      } else if (!after_dot && is_word(i, "string_agg") && is_punct(next_sig(i + 1, end), '(')) {
        consumed = rewrite_string_agg(i, end, out);
      } else if (!after_dot && is_name(i) && default_schema_ != "main" &&
                 iequals(ident_value(t), default_schema_) && is_punct(next_sig(i + 1, end), '.') &&
                 names_schema(i, end, prev_sig, create_head)) {
        out.append("main");
        consumed = 1;
      }
      if (consumed == 0) {
        out.append(t.text);
        consumed = 1;
      }
      // These tests look at token i, the first of those consumed, while prev_sig below is set to
      // the last one. After a replaced form, the next token therefore sees the form's real end as
      // its neighbour.
      if (statement_start) create_head = is_word(i, "CREATE");
      // From these words on, ON can introduce a join condition: in CREATE VIEW v AS SELECT ...
      // JOIN b ON app.id = b.id, app may be an alias.
      if (is_word(i, "SELECT") || is_word(i, "AS") || is_word(i, "BEGIN")) create_head = false;
      at_source = is_punct(i, '(') || is_punct(i, ';');
      statement_start = is_punct(i, ';');
      if (statement_start) has_vacuum = has_pragma = false;
      prev_sig = i + consumed - 1;
      i += consumed;
    }
    return out;
  }

  // Whether "<default schema>." at i is the schema. It is where only a table can follow
  // (after FROM, INTO, TABLE, ...) and in "schema.table.column"; elsewhere "name.column" is
  // a table's or alias's column when a table or alias of that name is in the text.
  bool names_schema(size_t i, size_t end, size_t prev_sig, bool create_head) const {
    // A comma is not among these, so the second table of "FROM a, app.b" is decided by the last
    // rule of this method.
    static const char *const kBeforeTable[] = {
        "FROM",    "JOIN",   "INTO",   "UPDATE",  "TABLE",   "VIEW",       "INDEX",
        "TRIGGER", "EXISTS", "PRAGMA", "REINDEX", "ANALYZE", "REFERENCES",
    };
    // The caller has checked that a dot follows i: the inner call finds that dot, the outer one
    // the name after it.
    const size_t name = next_sig(next_sig(i + 1, end) + 1, end);
    // Two dots settle it: in app.t.c the first part can only be a schema.
    if (is_name(name) && is_punct(next_sig(name + 1, end), '.')) return true;
    if (prev_sig != std::string::npos) {
      for (const char *w : kBeforeTable)
        if (is_word(prev_sig, w)) return true;
      // CREATE TRIGGER tr AFTER INSERT ON app.t is such a case; outside the head of a CREATE, ON
      // proves nothing.
      if (create_head && is_word(prev_sig, "ON")) return true;
    }
    return !schema_named_table_;
  }

  // The ranges between the commas of [from, to) that are outside parentheses and braces.
  std::vector<std::pair<size_t, size_t>> split_top(size_t from, size_t to) const {
    std::vector<std::pair<size_t, size_t>> parts;
    int depth = 0;
    size_t start = from;
    for (size_t k = from; k < to; ++k) {
      if (is_punct(k, '(') || is_punct(k, '{')) ++depth;
      if (is_punct(k, ')') || is_punct(k, '}')) --depth;
      if (depth == 0 && is_punct(k, ',')) {
        parts.emplace_back(start, k);
        start = k + 1;
      }
    }
    // Added even when nothing is left, so there is at least one part, and a trailing comma yields
    // an empty last one. Callers test the parts for emptiness.
    parts.emplace_back(start, to);
    return parts;
  }

  // string_agg(value, separator) is group_concat; with ORDER BY inside, which this SQLite
  // does not parse, it is kyvo_string_agg(value, separator, key, flags, ...), flags 1 for
  // DESC, 2 for NULLS FIRST and 4 for NULLS LAST.
  size_t rewrite_string_agg(size_t i, size_t end, std::string &out) {
    const size_t open = next_sig(i + 1, end);
    const size_t close = match_paren(open, end) - 1;  // the ")"
    if (!is_punct(close, ')')) return 0;
    // Staying equal to close means that no ORDER BY was found. An ORDER BY inside parentheses,
    // such as a subquery's, is at a greater depth and does not count.
    size_t order = close;
    int depth = 0;
    for (size_t k = open + 1; k < close; ++k) {
      if (is_punct(k, '(') || is_punct(k, '{')) ++depth;
      if (is_punct(k, ')') || is_punct(k, '}')) --depth;
      if (depth == 0 && is_word(k, "ORDER") && is_word(next_sig(k + 1, close), "BY")) {
        order = k;
        break;
      }
    }
    if (order == close) {
      // Only the name is consumed here; the arguments stay in the main loop's path and are
      // rewritten there. The ORDER BY form below consumes everything up to the ")", so it has to
      // rewrite its arguments itself.
      out.append("group_concat");
      return 1;
    }
    const auto args = split_top(open + 1, order);
    if (args.size() != 2 || next_sig(args[0].first, args[0].second) == args[0].second ||
        next_sig(args[1].first, args[1].second) == args[1].second) {
      fail("string_agg(value, separator ORDER BY ...) takes a value and a separator");
      return 1;
    }
    // Apart from white space, string_agg(name, ',' ORDER BY age DESC NULLS LAST, id) becomes
    // kyvo_string_agg(name, ',', age, 5, id, 0): DESC and NULLS LAST give 1 + 4, and the plain key
    // gives 0.
    out.append("kyvo_string_agg(")
        .append(rewrite_range(args[0].first, args[0].second))
        .append(",")
        .append(rewrite_range(args[1].first, args[1].second));
    const size_t by = next_sig(order + 1, close);
    for (const auto &term : split_top(by + 1, close)) {
      // The words after the key, read from the end: [ASC | DESC] [NULLS FIRST | LAST].
      size_t last = term.second;
      // Takes the word w off the end of the term. On a match, last moves to that word's index and
      // so becomes the new end of the key; otherwise it stays put.
      auto back_word = [&](const char *w) {
        size_t k = last;
        while (k > term.first && toks_[k - 1].kind == Tok::Space) --k;
        if (k > term.first && is_word(k - 1, w)) {
          last = k - 1;
          return true;
        }
        return false;
      };
      int flags = 0;
      if (back_word("FIRST") || back_word("LAST")) {
        // After a match, last is the index of the matched word, which tells the two apart.
        const bool first = is_word(last, "FIRST");
        if (!back_word("NULLS")) {
          fail("string_agg: NULLS must come before FIRST or LAST");
          return 1;
        }
        flags |= first ? 2 : 4;
      }
      if (back_word("DESC")) {
        flags |= 1;
      } else {
        // ASC is the default and has no flag, but it must still be cut off so that it does not end
        // up in the key expression.
        back_word("ASC");
      }
      // Catches both an empty term after a stray comma and one made of nothing but direction
      // words, as in ORDER BY DESC.
      if (next_sig(term.first, last) == last) {
        fail("string_agg: an ORDER BY term has no expression");
        return 1;
      }
      int d = 0;
      for (size_t k = term.first; k < last; ++k) {
        if (is_punct(k, '(')) ++d;
        if (is_punct(k, ')')) --d;
        // Looked for outside parentheses only; a COLLATE within them is part of an inner
        // expression and passes through.
        if (d == 0 && is_word(k, "COLLATE")) {
          fail(
              "string_agg(... ORDER BY ... COLLATE ...) is not supported: order by an "
              "expression such as lower(x) instead");
          return 1;
        }
      }
      out.append(", ").append(rewrite_range(term.first, last)).append(", ");
      out.append(std::to_string(flags));
    }
    out.append(")");
    return close + 1 - i;
  }

  // Parses "[schema .] name" or ". name" (SHOW arguments). Returns tokens consumed.
  size_t parse_qualified(size_t i, size_t end, std::string &schema, std::string &table) {
    // The count returned includes leading white space: for " s.t" it is 4. Without a name it is 0,
    // and schema and table are left untouched. A leading dot leaves the schema empty.
    size_t j = next_sig(i, end);
    if (is_punct(j, '.') && is_name(next_sig(j + 1, end))) {
      const size_t k = next_sig(j + 1, end);
      table = ident_value(toks_[k]);
      return k + 1 - i;
    }
    if (!is_name(j)) return 0;
    const size_t dot = next_sig(j + 1, end);
    if (is_punct(dot, '.') && is_name(next_sig(dot + 1, end))) {
      const size_t k = next_sig(dot + 1, end);
      schema = ident_value(toks_[j]);
      table = ident_value(toks_[k]);
      return k + 1 - i;
    }
    table = ident_value(toks_[j]);
    return j + 1 - i;
  }

  // Turns a SHOW command into a SELECT from the matching kyvo_show_ table: SHOW TABLE app.users
  // becomes SELECT * FROM kyvo_show_columns('app', 'users'). The schema is passed as the
  // application wrote it, not changed to main.
  size_t rewrite_show(size_t i, size_t end, std::string &out) {
    size_t j = next_sig(i + 1, end);
    if (j >= end || toks_[j].kind != Tok::Ident) {
      fail(
          "SHOW needs a command: SCHEMAS, TABLES, TABLE, KEYS, FOREIGN KEYS, STATISTICS, "
          "PRIVILEGES or TYPES");
      return 1;
    }
    const std::string cmd = lower(toks_[j].text);
    std::string vtab;
    // takes_name allows a table name after the command, needs_name demands one. SHOW PRIVILEGES
    // and SHOW FOREIGN KEYS work either way; without a name the table is selected from with no
    // arguments.
    bool takes_name = false, needs_name = false;
    if (cmd == "schemas") {
      vtab = "kyvo_show_schemas";
    } else if (cmd == "tables") {
      vtab = "kyvo_show_tables";
    } else if (cmd == "types") {
      vtab = "kyvo_show_types";
    } else if (cmd == "table") {
      vtab = "kyvo_show_columns";
      takes_name = needs_name = true;
      // The unquoted word ALL asks for the columns of all tables. A table of that name can still
      // be reached by quoting it, since is_word does not match quoted names.
      if (is_word(next_sig(j + 1, end), "ALL")) {
        j = next_sig(j + 1, end);
        takes_name = needs_name = false;
      }
    } else if (cmd == "keys") {
      vtab = "kyvo_show_keys";
      takes_name = needs_name = true;
    } else if (cmd == "statistics") {
      vtab = "kyvo_show_statistics";
      takes_name = needs_name = true;
    } else if (cmd == "privileges") {
      vtab = "kyvo_show_privileges";
      takes_name = true;
    } else if (cmd == "foreign" && is_word(next_sig(j + 1, end), "KEYS")) {
      j = next_sig(j + 1, end);
      vtab = "kyvo_show_foreign_keys";
      takes_name = true;
    } else {
      fail("unknown SHOW command: " + std::string(toks_[j].text));
      return 1;
    }
    size_t last = j + 1;
    std::string schema, table;
    if (takes_name) {
      const size_t used = parse_qualified(last, end, schema, table);
      if (used == 0 && needs_name) {
        fail("SHOW " + std::string(toks_[j].text) + " needs a table name");
        return 1;
      }
      last += used;
    }
    // Nothing but the end of the source may follow.
    const size_t after = next_sig(last, end);
    // A ")" may follow because SHOW can stand in parentheses, as in SELECT * FROM (SHOW TABLES).
    // It is not consumed and is left to the main loop.
    if (after < end && !is_punct(after, ')') && !is_punct(after, ';')) {
      fail("unexpected text after SHOW command: " + std::string(toks_[after].text));
      return 1;
    }
    out.append("SELECT * FROM ").append(vtab);
    if (!table.empty())
      out.append("(").append(sql_quote(schema)).append(", ").append(sql_quote(table)).append(")");
    return last - i;
  }

  // TABLE (id INTEGER, name VARCHAR(20)) VALUES (1, 'a') becomes SELECT CAST(column1 AS INTEGER)
  // AS "id", column2 AS "name" FROM (VALUES (1, 'a')). The names column1, column2 and so on are
  // those SQLite gives to the columns of a VALUES list.
  size_t rewrite_inline_table(size_t i, size_t end, std::string &out) {
    const size_t open = next_sig(i + 1, end);
    const size_t close = match_paren(open, end);  // one past ")"
    // Column definitions: NAME TYPE-WORDS, separated by commas at depth 0.
    struct Col {
      std::string name;
      std::string type;
    };
    std::vector<Col> cols;
    size_t k = open + 1;
    while (k < close - 1) {
      k = next_sig(k, close - 1);
      if (!is_name(k)) {
        fail("inline table: expected a column name");
        return 1;
      }
      Col c{ident_value(toks_[k]), {}};
      ++k;
      int depth = 0;
      for (; k < close - 1; ++k) {
        if (is_punct(k, '(')) ++depth;
        if (is_punct(k, ')')) --depth;
        // The depth test keeps the comma of DECIMAL(10,2) inside the type.
        if (depth == 0 && is_punct(k, ',')) break;
        c.type.append(toks_[k].text);
      }
      cols.push_back(std::move(c));
      if (is_punct(k, ',')) ++k;
    }
    if (cols.empty()) {
      fail("inline table: no columns");
      return 1;
    }
    size_t v = next_sig(close, end);
    if (!is_word(v, "VALUES")) {
      fail("inline table: expected VALUES");
      return 1;
    }
    std::string values;
    size_t pos = v + 1;
    for (;;) {
      const size_t tuple = next_sig(pos, end);
      if (!is_punct(tuple, '(')) {
        fail("inline table: expected a parenthesised row after VALUES");
        return 1;
      }
      const size_t tuple_end = match_paren(tuple, end);
      if (!values.empty()) values.append(", ");
      // The brackets are taken off before the rewrite and put back after it, so escapes and
      // function names inside a row are translated as well.
      values.append("(").append(rewrite_range(tuple + 1, tuple_end - 1)).append(")");
      pos = tuple_end;
      const size_t comma = next_sig(pos, end);
      // Without a comma the list is over, and pos stays just past the last row, so whatever
      // follows is left to the main loop.
      if (!is_punct(comma, ',')) break;
      pos = comma + 1;
    }
    out.append("SELECT ");
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c) out.append(", ");
      const std::string col = "column" + std::to_string(c + 1);
      std::string ty = lower(cols[c].type);
      const char *cast = nullptr;
      // Matches parts of the type's text, first hit first: BIGINT is cast to INTEGER, DOUBLE
      // PRECISION to REAL and DECIMAL(10,2) to NUMERIC. A type with no match, such as VARCHAR(20),
      // gets no cast and its values come through as they are.
      if (ty.find("int") != std::string::npos || ty == "long" || ty == "short" || ty == "byte")
        cast = "INTEGER";
      else if (ty.find("double") != std::string::npos || ty.find("float") != std::string::npos ||
               ty.find("real") != std::string::npos)
        cast = "REAL";
      else if (ty.find("decimal") != std::string::npos || ty.find("numeric") != std::string::npos)
        cast = "NUMERIC";
      if (cast)
        out.append("CAST(").append(col).append(" AS ").append(cast).append(")");
      else
        out.append(col);
      out.append(" AS ").append(quote_ident(cols[c].name));
    }
    out.append(" FROM (VALUES ").append(values).append(")");
    return pos - i;
  }

  // Index of the "}" closing the "{" at i (escapes nest), or limit when there is none.
  size_t match_brace(size_t i, size_t limit) const {
    // A brace inside a quoted literal or a comment is part of that token and does not count.
    int depth = 0;
    for (; i < limit; ++i) {
      if (is_punct(i, '{')) ++depth;
      if (is_punct(i, '}') && --depth == 0) return i;
    }
    return limit;
  }

  // The arguments between the "(" at `open` and the ")" at `close`, each rewritten.
  bool call_arguments(size_t open, size_t close, std::vector<std::string> &args) {
    // White space or comments alone between the parentheses also mean no arguments, not one empty
    // argument.
    if (next_sig(open + 1, close) == close) return true;  // no arguments
    size_t from = open + 1;
    int depth = 0;
    for (size_t k = open + 1; k <= close; ++k) {
      if (k < close && (is_punct(k, '(') || is_punct(k, '{'))) ++depth;
      if (k < close && (is_punct(k, ')') || is_punct(k, '}'))) --depth;
      // The closing parenthesis acts as a last comma, so the final argument goes through the same
      // code. In (a, f(b, c)) the comma inside f is at depth 1, which leaves two arguments.
      if (k == close || (depth == 0 && is_punct(k, ','))) {
        if (next_sig(from, k) == k) {
          fail("empty argument in a function call");
          return false;
        }
        args.push_back(rewrite_range(from, k));
        from = k + 1;
      }
    }
    return true;
  }

  // ODBC's escape sequences: {d '...'}, {t '...'}, {ts '...'}, {fn NAME(...)},
  // {oj ...}, {escape '...'} and {call NAME(...)}, in SQLite's terms.
  size_t rewrite_escape(size_t i, size_t end, std::string &out) {
    const size_t close = match_brace(i, end);
    if (close >= end) {
      fail("an ODBC escape sequence has no closing }");
      return 1;
    }
    const size_t kw = next_sig(i + 1, close);
    // With empty braces, kw is the index of the "}" itself, still a valid token; word is then
    // empty and the last branch below reports it.
    const std::string word = kw < close ? lower(toks_[kw].text) : "";
    const size_t body = next_sig(kw + 1, close);
    auto only_literal = [&](const char *what) {
      if (body >= close || toks_[body].kind != Tok::String || next_sig(body + 1, close) != close) {
        fail(std::string("{") + what + " ...} takes one quoted literal");
        return false;
      }
      return true;
    };
    if (toks_[kw].kind == Tok::Ident && (word == "d" || word == "t" || word == "ts")) {
      // The literal goes out as written, so {t '12:30:00'} becomes '12:30:00'; its contents are
      // not checked against the kind of escape.
      if (only_literal(word.c_str())) out.append(toks_[body].text);
    } else if (toks_[kw].kind == Tok::Ident && word == "escape") {
      if (only_literal("escape")) out.append("ESCAPE ").append(toks_[body].text);
    } else if (toks_[kw].kind == Tok::Ident && word == "oj") {
      out.append(rewrite_range(body, close));
    } else if (toks_[kw].kind == Tok::Ident && (word == "fn" || word == "call")) {
      rewrite_escaped_call(word == "call", body, close, out);
    } else if (is_punct(kw, '?')) {
      fail("{? = call ...}: procedures with a return value are not supported");
    } else {
      fail("unknown ODBC escape sequence {" + word + " ...}");
    }
    // The whole escape is consumed even after a failure, so the main loop does not stumble over
    // its insides.
    return close + 1 - i;
  }

  // Handles the part after "fn" or "call", from at up to the closing brace. The parentheses may be
  // left out for a call, so {call p} becomes SELECT p(), but not for a function.
  void rewrite_escaped_call(bool call, size_t at, size_t close, std::string &out) {
    if (at >= close || toks_[at].kind != Tok::Ident) {
      fail(call ? "{call ...} needs a procedure name" : "{fn ...} needs a function name");
      return;
    }
    const std::string name(toks_[at].text);
    const size_t open = next_sig(at + 1, close);
    std::vector<std::string> args;
    size_t after = open;
    if (is_punct(open, '(')) {
      size_t shut = open;  // the matching ")"
      for (int depth = 0; shut < close; ++shut) {
        if (is_punct(shut, '(')) ++depth;
        if (is_punct(shut, ')') && --depth == 0) break;
      }
      if (shut >= close || !call_arguments(open, shut, args)) {
        fail("{" + std::string(call ? "call " : "fn ") + name + "}: unbalanced parentheses");
        return;
      }
      // Just past the ")", from where only white space or comments may come before the closing
      // brace.
      after = shut + 1;
    } else if (!call) {
      fail("{fn " + name + "} needs its arguments in parentheses");
      return;
    }
    if (next_sig(after, close) != close) {
      fail("unexpected text in {" + std::string(call ? "call " : "fn ") + name + " ...}");
      return;
    }
    if (call) {
      // There are no stored procedures here: a call runs the function of that name.
      out.append("SELECT ").append(name).append("(");
      for (size_t k = 0; k < args.size(); ++k) out.append(k ? ", " : "").append(args[k]);
      out.append(")");
      return;
    }
    std::string error;
    // The arguments are already in SQLite's terms here, so an escape nested in an argument is
    // resolved before the function around it. An empty result means that error holds the reason.
    auto sql = odbc_function_sql(name, args, error);
    if (!sql) return fail(error);
    out.append(*sql);
  }

  // com.zorvel.zsql.fn.NAME -> kyvo_fn_name
  size_t rewrite_function_name(size_t i, size_t end, std::string &out) {
    static const char *const kPath[] = {"com", "zorvel", "zsql", "fn"};
    size_t k = i;
    for (const char *part : kPath) {
      // White space and comments are accepted around the dots. A mismatch at any step returns 0
      // before anything is appended, so a column that merely happens to be called com is copied
      // unchanged.
      k = next_sig(k, end);
      if (!is_word(k, part)) return 0;
      k = next_sig(k + 1, end);
      if (!is_punct(k, '.')) return 0;
      ++k;
    }
    k = next_sig(k, end);
    if (k >= end || toks_[k].kind != Tok::Ident) return 0;
    // Only the name is replaced; its argument list is left to the main loop.
    out.append("kyvo_fn_").append(lower(toks_[k].text));
    return k + 1 - i;
  }

  // Views into the text given to the constructor, which must stay alive as long as this object.
  std::vector<Token> toks_;
  const std::string &default_schema_;
  std::string error_;
  // Set in the constructor alone, as the walk may need the answer before it reaches the name that
  // decides it.
  bool schema_named_table_ = false;
};

}  // namespace

// Makes a string literal and doubles the quotes within: it's becomes 'it''s'.
std::string sql_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Cuts the text after each ";" that ends a statement. Pieces keep their semicolon and any comments
// before them; those made only of semicolons, white space and comments are dropped. The last
// statement needs no semicolon.
std::vector<std::string> split_statements(std::string_view text) {
  std::vector<std::string> out;
  const auto toks = tokenize(text);
  std::string current;
  bool has_content = false;
  for (const auto &t : toks) {
    current.append(t.text);
    if (t.kind != Tok::Space && !(t.kind == Tok::Punct && t.text == ";")) has_content = true;
    // A semicolon in the body of a CREATE TRIGGER does not end the statement; sqlite3_complete
    // knows this and waits for END. Semicolons in literals and comments are not tokens of their
    // own and do not get here.
    if (t.kind == Tok::Punct && t.text == ";" && sqlite3_complete(current.c_str())) {
      if (has_content) out.push_back(current);
      current.clear();
      has_content = false;
    }
  }
  if (has_content) out.push_back(current);
  return out;
}

// Gives the first word in capitals, past leading white space and comments, or an empty string when
// there is no token or the first one is not a plain word, such as "(".
std::string first_keyword(std::string_view statement) {
  for (const auto &t : tokenize(statement)) {
    if (t.kind == Tok::Space) continue;
    if (t.kind != Tok::Ident) return "";
    std::string k(t.text);
    for (auto &c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }
  return "";
}

// Returns the highest parameter number, following SQLite's numbering, which can exceed the number
// of markers: ?5 on its own gives 5.
int count_parameters(std::string_view statement) {
  int bare = 0, highest = 0;
  std::set<std::string_view> named;
  for (const auto &t : tokenize(statement)) {
    if (t.kind != Tok::Punct) continue;
    if (t.text == "?") {
      // A bare ? takes the number after the highest so far: in "?, ?5, ?" the three are 1, 5 and
      // 6.
      highest = std::max(highest, ++bare);
    } else if (t.text.size() > 1 && t.text[0] == '?') {
      highest = std::max(highest, std::atoi(std::string(t.text.substr(1)).c_str()));
      bare = highest;
    } else if (t.text.size() > 1 && (t.text[0] == ':' || t.text[0] == '@' || t.text[0] == '$')) {
      // A name takes a new number at its first appearance only, so ":a, ?, :a" counts 2. The
      // prefix is part of the name, which makes :a and @a two parameters.
      if (named.insert(t.text).second) highest = std::max(highest, ++bare);
    }
  }
  return highest;
}

// Finds the first CONSTRAINT name PRIMARY sequence and returns the name without its quotes; an
// unnamed key gives an empty string. White space and comments are removed first so that
// neighbouring words are neighbouring indexes.
std::string primary_key_constraint_name(std::string_view create_table) {
  std::vector<Token> toks;
  for (auto &t : tokenize(create_table))
    if (t.kind != Tok::Space) toks.push_back(t);
  for (size_t i = 0; i + 2 < toks.size(); ++i) {
    const bool named = toks[i].kind == Tok::Ident && iequals(toks[i].text, "CONSTRAINT") &&
                       (toks[i + 1].kind == Tok::Ident || toks[i + 1].kind == Tok::QuotedIdent);
    if (named && toks[i + 2].kind == Tok::Ident && iequals(toks[i + 2].text, "PRIMARY"))
      return ident_value(toks[i + 1]);
  }
  return "";
}

// Returns one entry for each REFERENCES among the table's definitions, in the order of the text,
// empty where the key has no name. CREATE TABLE c (a INT REFERENCES p, CONSTRAINT fk_b FOREIGN KEY
// (b) REFERENCES q(id)) gives an empty string and fk_b. The empty entries keep positions in step
// with the keys.
std::vector<std::string> foreign_key_constraint_names(std::string_view create_table) {
  std::vector<Token> toks;
  for (auto &t : tokenize(create_table))
    if (t.kind != Tok::Space) toks.push_back(t);
  auto is_kw = [&](size_t i, const char *w) {
    return i < toks.size() && toks[i].kind == Tok::Ident && iequals(toks[i].text, w);
  };
  std::vector<std::string> names;
  std::string pending;  // the name of the constraint being read
  int depth = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token &t = toks[i];
    if (t.kind == Tok::Punct && t.text == "(") ++depth;
    if (t.kind == Tok::Punct && t.text == ")") --depth;
    if (depth != 1) continue;  // the table's definitions; not inside a column list
    // A comma ends the definition, so a name cannot carry over to the next one.
    if (t.kind == Tok::Punct && t.text == ",") pending.clear();
    if (is_kw(i, "CONSTRAINT") && i + 1 < toks.size() &&
        (toks[i + 1].kind == Tok::Ident || toks[i + 1].kind == Tok::QuotedIdent)) {
      pending = ident_value(toks[i + 1]);
      // Steps over the name, so one spelled like a keyword is not read as that keyword.
      ++i;
    } else if (is_kw(i, "REFERENCES")) {
      // A table's FOREIGN KEY (...) REFERENCES and a column's REFERENCES alike.
      names.push_back(pending);
      pending.clear();
    } else if (is_kw(i, "PRIMARY") || is_kw(i, "UNIQUE") || is_kw(i, "CHECK") || is_kw(i, "NOT") ||
               is_kw(i, "DEFAULT") || is_kw(i, "COLLATE")) {
      pending.clear();  // that name belonged to another kind of constraint
    }
  }
  return names;
}

// The text may hold several statements; they are rewritten together in one pass, and a standalone
// table name in one affects how schema prefixes are read in the others.
RewriteResult rewrite_sql(std::string_view text, const std::string &default_schema) {
  return Rewriter(text, default_schema).run();
}

}  // namespace kyvo
