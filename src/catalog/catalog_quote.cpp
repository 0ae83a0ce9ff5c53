/*
 * Turns application text into pieces of SQL that can be placed in a larger statement. Values
 * become single-quoted literals, names pass through or get double quotes after a check of their
 * form, patterns lose their backslashes, and a comma list is cut into items that go back through
 * the literal path. The functions keep no state and work byte by byte, which suits UTF-8 because
 * the punctuation they look for is ASCII and does not occur inside a multi-byte sequence.
 */
#include "catalog/catalog_quote.h"

#include <cstddef>
#include <vector>

namespace zodbc {

namespace {

bool ascii_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Bytes of multi-byte UTF-8 sequences are never SQL punctuation, so they may stand unquoted.
bool plain_identifier(const std::string &name) {
  if (name.empty()) return false;
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and fail
  // the >= 0x80 test.
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(ascii_letter(first) || first == '_' || first >= 0x80)) return false;
  for (unsigned char c : name) {
    if (!(ascii_letter(c) || ascii_digit(c) || c == '_' || c == '$' || c >= 0x80)) return false;
  }
  return true;
}

// One whole "..." token: opens and closes with a double quote, every quote inside doubled.
bool quoted_identifier(const std::string &name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] != '"') continue;
    // i + 2 keeps the closing quote from counting as the second half of a pair: in the four
    // characters "a"" the quote at index 2 is followed only by the closing one, so the name is
    // rejected.
    if (i + 2 < name.size() && name[i + 1] == '"') {
      ++i;  // a doubled quote inside the identifier
    } else {
      return false;
    }
  }
  return true;
}

std::string trim_blanks(const std::string &s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The value of a literal the application wrote: between the first and last quote, '' is '.
std::string written_literal_value(const std::string &piece, std::size_t first, std::size_t last) {
  std::string value;
  for (std::size_t i = first + 1; i < last; ++i) {
    value.push_back(piece[i]);
    // 'it''s' gives it's: the quote at index 3 is copied and the one at index 4 skipped.
    if (piece[i] == '\'' && i + 1 < last && piece[i + 1] == '\'') ++i;
  }
  return value;
}

}  // namespace

std::string sql_literal_body(const std::string &value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out;
}

std::string sql_literal(const std::string &value) {
  return "'" + sql_literal_body(value) + "'";
}

std::string show_name(const std::string &name) {
  if (name.empty() || plain_identifier(name) || quoted_identifier(name)) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string unescape_pattern(const std::string &pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      // The character after a backslash is copied unexamined, so two backslashes give one.
      if (++i == pattern.size()) break;
    }
    out.push_back(pattern[i]);
  }
  return out;
}

std::string table_type_list(const std::string &types) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // With <=, an empty list or a trailing comma yields one last empty piece, which is dropped
  // below; substr accepts a start equal to the size.
  while (start <= types.size()) {
    std::size_t comma = types.find(',', start);
    if (comma == std::string::npos) comma = types.size();
    const std::string piece = types.substr(start, comma - start);
    const std::size_t first = piece.find('\'');
    const std::size_t last = piece.rfind('\'');
    // Two distinct quotes are needed. The piece '' qualifies and stays as an empty literal, unlike
    // a blank piece without quotes.
    if (first != std::string::npos && last != first) {
      items.push_back(sql_literal(written_literal_value(piece, first, last)));
    } else {
      const std::string type = trim_blanks(piece);
      if (!type.empty()) items.push_back(sql_literal(type));
    }
    start = comma + 1;
  }
  std::string out;
  for (const std::string &item : items) {
    if (!out.empty()) out.append(", ");
    out.append(item);
  }
  return out;
}

}  // namespace zodbc
