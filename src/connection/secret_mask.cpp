#include "connection/secret_mask.h"

#include <algorithm>
#include <cstring>

#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void replace_every(std::string &text, const std::string &secret) {
  size_t pos = text.find(secret);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out += kSecretMask;
    from = pos + secret.size();
    pos = text.find(secret, from);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
}

// JSON members whose string values are credentials, compared ignoring case.
const char *const kCredentialMembers[] = {"password",  "access_token", "refresh_token",
                                          "id_token",  "token",        "session_id",
                                          "sessionid", "client_secret"};

bool is_credential_member(const std::string &text, size_t begin, size_t end) {
  for (const char *name : kCredentialMembers) {
    if (ascii_iequals(text.data() + begin, end - begin, name, strlen(name))) return true;
  }
  return false;
}

// Index of the quote that closes the JSON string opened at open, or npos.
size_t json_string_end(const std::string &text, size_t open) {
  size_t j = open + 1;
  while (true) {
    j = text.find_first_of("\"\\", j);
    if (j == std::string::npos) return j;
    if (text[j] == '"') return j;
    j += 2;  // an escaped character
    if (j >= text.size()) return std::string::npos;
  }
}

size_t skip_blanks(const std::string &text, size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// One pass from string to string: a string followed by ":" is a member name.
void mask_json_members(std::string &text) {
  std::string out;
  size_t copied = 0;
  bool changed = false;
  size_t i = text.find('"');
  while (i != std::string::npos) {
    size_t end = json_string_end(text, i);
    if (end == std::string::npos) break;
    size_t colon = skip_blanks(text, end + 1);
    if (colon < text.size() && text[colon] == ':' && is_credential_member(text, i + 1, end)) {
      size_t value = skip_blanks(text, colon + 1);
      if (value < text.size() && text[value] == '"') {
        size_t value_end = json_string_end(text, value);
        if (!changed) out.reserve(text.size());
        changed = true;
        out.append(text, copied, value + 1 - copied);
        out += kSecretMask;
        // An unterminated value (a cut log text) is masked to the end.
        copied = value_end == std::string::npos ? text.size() : value_end;
        if (value_end == std::string::npos) break;
        end = value_end;
      }
    }
    i = text.find('"', end + 1);
  }
  if (!changed) return;
  out.append(text, copied, std::string::npos);
  text.swap(out);
}

// "Authorization: Bearer abc" -> "Authorization: Bearer ********" (Proxy-Authorization too).
// Scans for ':' (rare in row data, so memchr-fast) and looks back for the name.
void mask_authorization(std::string &text) {
  static const char kName[] = "authorization";
  const size_t name_len = sizeof(kName) - 1;
  size_t colon = text.find(':', name_len);
  while (colon != std::string::npos) {
    if (!ascii_iequals(text.data() + colon - name_len, name_len, kName, name_len)) {
      colon = text.find(':', colon + 1);
      continue;
    }
    size_t start = colon + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    size_t eol = text.find_first_of("\r\n", start);
    if (eol == std::string::npos) eol = text.size();
    // Keep the scheme word so that the log still shows what kind of credential was sent.
    size_t space = text.find(' ', start);
    if (space != std::string::npos && space < eol) start = space + 1;
    size_t next = eol;
    if (eol > start) {
      text.replace(start, eol - start, kSecretMask);
      next = start + strlen(kSecretMask);
    }
    colon = text.find(':', next);
  }
}

// The session id in ".../sessions/<id>" and the token in ".../oauth2/token/<token>?...".
void mask_path_identifiers(std::string &text) {
  static const char *const kMarkers[] = {"/sessions/", "/oauth2/token/"};
  for (const char *marker : kMarkers) {
    size_t len = strlen(marker);
    size_t pos = text.find(marker);
    while (pos != std::string::npos) {
      size_t start = pos + len;
      size_t end = text.find_first_of("/?#&\"' \t\r\n", start);
      if (end == std::string::npos) end = text.size();
      if (end > start && text.compare(start, end - start, kSecretMask) != 0) {
        text.replace(start, end - start, kSecretMask);
        end = start + strlen(kSecretMask);
      }
      pos = text.find(marker, end);
    }
  }
}

}  // namespace

std::string mask_secrets(const std::string &text, const std::vector<std::string> &secrets) {
  std::string out = text;
  // Longest first, so that a secret containing another one is masked whole.
  std::vector<const std::string *> order;
  order.reserve(secrets.size());
  for (const auto &s : secrets) {
    if (!s.empty()) order.push_back(&s);
  }
  std::sort(order.begin(), order.end(),
            [](const std::string *a, const std::string *b) { return a->size() > b->size(); });
  for (const std::string *s : order) replace_every(out, *s);
  mask_json_members(out);
  mask_authorization(out);
  mask_path_identifiers(out);
  return out;
}

}  // namespace zodbc
