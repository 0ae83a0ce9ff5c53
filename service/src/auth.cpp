/*
 * Checks logins against a table of salted password hashes and keeps track of the sessions opened
 * afterwards. add_entry, called directly or through load_file, fills users_; check derives a hash
 * from the offered password with the stored salt and iteration count and compares the two. The
 * registry gives the caller a random token but files the session under the token's digest, so find
 * and remove hash the token again before the lookup. One mutex guards the session map and the
 * per-user counts, which have to change together; UserStore has no lock of its own.
 */
#include "auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fstream>
#include <stdexcept>

namespace kyvo {
namespace {

// Used for hashes made here. An entry that arrives already hashed carries its own count, so
// changing this leaves existing hashed entries usable.
constexpr int kIterations = 10000;
constexpr size_t kHashBytes = 32;

std::string to_hex(const unsigned char *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = d[p[i] >> 4];
    s[2 * i + 1] = d[p[i] & 15];
  }
  return s;
}

// Reads two digits per byte, in either case: "3f" gives 3 * 16 + 15 = 63. An empty string succeeds
// with an empty result; after a failure `out` may hold the bytes read so far.
bool from_hex(const std::string &s, std::vector<unsigned char> &out) {
  if (s.size() % 2) return false;
  out.clear();
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    const int a = v(s[i]), b = v(s[i + 1]);
    if (a < 0 || b < 0) return false;
    out.push_back(static_cast<unsigned char>(a * 16 + b));
  }
  return true;
}

std::vector<unsigned char> pbkdf2(const std::string &password,
                                  const std::vector<unsigned char> &salt, int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(),
                    static_cast<int>(out.size()), out.data());
  return out;
}

std::vector<unsigned char> random_bytes(size_t n) {
  std::vector<unsigned char> b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
  return b;
}

std::string digest(const std::string &token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(token.data()), token.size(), d);
  return to_hex(d, sizeof d);
}

}  // namespace

// Splits at the first colon, so a password may contain colons but a name can't: "u1:x:y" is user
// u1 with password x:y. A secret that starts with the hash prefix is parsed as a hash, anything
// else is hashed here with a fresh salt. A name that is already present gets its hash replaced.
bool UserStore::add_entry(const std::string &entry, std::string &error) {
  const auto colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) {
    error = "user entry must be NAME:PASSWORD";
    return false;
  }
  const std::string name = entry.substr(0, colon);
  std::string secret = entry.substr(colon + 1);
  Hash h;
  const std::string prefix = "pbkdf2-sha256$";
  if (secret.compare(0, prefix.size(), prefix) == 0) {
    const std::string rest = secret.substr(prefix.size());
    const auto a = rest.find('$');
    // For "10000$ab$cd" a is 5 and b is 8, so the salt is the 2 characters from position 6 and the
    // hash starts at 9. A missing first separator makes b npos too, and that is tested before any
    // substr uses it.
    const auto b = a == std::string::npos ? a : rest.find('$', a + 1);
    if (b == std::string::npos || !from_hex(rest.substr(a + 1, b - a - 1), h.salt) ||
        !from_hex(rest.substr(b + 1), h.hash) || h.hash.size() != kHashBytes) {
      error = "malformed pbkdf2-sha256 entry for user " + name;
      return false;
    }
    h.iterations = std::atoi(rest.substr(0, a).c_str());
    // atoi returns 0 for text that doesn't start with a number, so such a count is refused here as
    // well.
    if (h.iterations < 1) {
      error = "bad iteration count for user " + name;
      return false;
    }
  } else {
    if (secret.empty()) {
      error = "user " + name + " has an empty password";
      return false;
    }
    h.iterations = kIterations;
    h.salt = random_bytes(16);
    h.hash = pbkdf2(secret, h.salt, h.iterations);
  }
  OPENSSL_cleanse(secret.data(), secret.size());
  users_[name] = std::move(h);
  return true;
}

// Stops at the first bad entry; the entries from the lines before it stay in users_.
bool UserStore::load_file(const std::string &path, std::string &error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read users file " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Counts skipped lines too, so the number in the error is the line's real place in the file.
    ++n;
    // getline removes only the newline. In a file with CRLF endings the leftover carriage return
    // would become part of the password or spoil the hex.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!add_entry(line, error)) {
      error = path + ":" + std::to_string(n) + ": " + error;
      OPENSSL_cleanse(line.data(), line.size());
      return false;
    }
    OPENSSL_cleanse(line.data(), line.size());
  }
  return true;
}

bool UserStore::check(const std::string &user, const std::string &password) const {
  auto it = users_.find(user);
  // Unknown users cost the same hashing work, so timing does not tell which exist.
  static const Hash dummy{kIterations, std::vector<unsigned char>(16, 0),
                          std::vector<unsigned char>(kHashBytes, 0)};
  const Hash &h = it == users_.end() ? dummy : it->second;
  const auto got = pbkdf2(password, h.salt, h.iterations);
  const bool same = CRYPTO_memcmp(got.data(), h.hash.data(), kHashBytes) == 0;
  // The hash is computed before this point for known and unknown users alike; a match with the
  // dummy never counts as a login.
  return same && it != users_.end();
}

// The result is what follows "NAME:" in an entry for add_entry. The salt is new on each call, so
// the same password gives a different string every time.
std::string UserStore::hash_entry(const std::string &password) {
  const auto salt = random_bytes(16);
  const auto h = pbkdf2(password, salt, kIterations);
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + to_hex(salt.data(), salt.size()) +
         "$" + to_hex(h.data(), h.size());
}

std::string random_token() {
  const auto b = random_bytes(32);
  return to_hex(b.data(), b.size());
}

// Token and digest are made before the lock is taken, to keep the locked part short. Both limits
// are tested before anything is stored: with a limit of 2 per user, counts 0 and 1 pass and 2 is
// refused.
std::string SessionRegistry::add(std::shared_ptr<Session> s, std::string &refusal) {
  std::string token = random_token();
  const std::string d = digest(token);
  std::lock_guard<std::mutex> g(mu_);
  if (by_digest_.size() >= max_sessions_) {
    refusal = "the service has " + std::to_string(max_sessions_) +
              " sessions open, its limit (--max-sessions); try again when one has ended";
    return "";
  }
  size_t &mine = per_user_[s->user()];
  if (mine >= max_per_user_) {
    refusal = "user " + s->user() + " has " + std::to_string(mine) +
              " sessions open, the limit per user (--max-sessions-per-user); end one (log out) "
              "or wait until one expires";
    return "";
  }
  // Each increment is undone by uncount_locked when the entry is erased, so code that erases an
  // entry must call that too.
  ++mine;
  by_digest_[d] = Entry{d, std::move(s)};
  return token;
}

void SessionRegistry::uncount_locked(const Entry &e) {
  auto it = per_user_.find(e.session->user());
  // A count that reaches zero is erased, so the map doesn't keep users without sessions.
  if (it != per_user_.end() && --it->second == 0) per_user_.erase(it);
}

std::shared_ptr<Session> SessionRegistry::find(const std::string &token) const {
  if (token.empty()) return nullptr;
  const std::string d = digest(token);
  std::lock_guard<std::mutex> g(mu_);
  auto it = by_digest_.find(d);
  if (it == by_digest_.end()) return nullptr;
  if (CRYPTO_memcmp(it->second.token_digest.data(), d.data(), d.size()) != 0) return nullptr;
  // The shared pointer keeps the session alive for the caller even if another thread removes or
  // expires the entry right after.
  return it->second.session;
}

std::shared_ptr<Session> SessionRegistry::remove(const std::string &token) {
  const std::string d = digest(token);
  std::lock_guard<std::mutex> g(mu_);
  auto it = by_digest_.find(d);
  if (it == by_digest_.end()) return nullptr;
  auto s = it->second.session;
  uncount_locked(it->second);
  by_digest_.erase(it);
  return s;
}

size_t SessionRegistry::close_idle_cursors(std::chrono::seconds idle) {
  std::vector<std::shared_ptr<Session>> all;
  {
    // Only the pointers are copied under the lock. The sessions then do their work without it, so
    // a slow one doesn't hold up lookups.
    std::lock_guard<std::mutex> g(mu_);
    all.reserve(by_digest_.size());
    for (auto &e : by_digest_) all.push_back(e.second.session);
  }
  size_t n = 0;
  for (auto &s : all) n += s->close_idle_cursors(idle);
  return n;
}

size_t SessionRegistry::expire(std::chrono::seconds idle) {
  std::vector<std::shared_ptr<Session>> gone;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = by_digest_.begin(); it != by_digest_.end();) {
      if (it->second.session->idle_longer_than(idle)) {
        // The pointer is saved before the erase, which could otherwise destroy the session while
        // the lock is held.
        gone.push_back(it->second.session);
        uncount_locked(it->second);
        it = by_digest_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return gone.size();
}

void SessionRegistry::clear() {
  std::map<std::string, Entry> gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The swap empties the registry in one step; the sessions are released when `gone` goes out of
    // scope, after the lock.
    gone.swap(by_digest_);
    per_user_.clear();
  }
}

size_t SessionRegistry::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return by_digest_.size();
}

}  // namespace kyvo
