// Users, passwords and session tokens.
//
// Passwords are kept only as salted PBKDF2-SHA256 hashes, and compared in constant
// time. Tokens are 256 random bits; the registry is keyed by the SHA-256 of the token,
// so looking a token up reveals nothing through timing, and the final comparison is
// constant-time as well.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session.hpp"

namespace kyvo {

class UserStore {
 public:
  // Adds "name:password" or "name:pbkdf2-sha256$ITER$SALTHEX$HASHHEX". Returns false
  // with `error` for a malformed entry.
  bool add_entry(const std::string &entry, std::string &error);
  // Reads one entry per line; blank lines and lines starting with '#' are skipped.
  bool load_file(const std::string &path, std::string &error);
  bool check(const std::string &user, const std::string &password) const;
  bool empty() const { return users_.empty(); }

  // The hashed form of a password, for users files that hold no clear text.
  static std::string hash_entry(const std::string &password);

 private:
  struct Hash {
    int iterations;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
  };
  std::map<std::string, Hash> users_;
};

std::string random_token();  // 64 hex digits

class SessionRegistry {
 public:
  explicit SessionRegistry(size_t max_sessions) : max_sessions_(max_sessions) {}
  // Returns the new token, or "" when the session limit is reached.
  std::string add(std::shared_ptr<Session> s);
  std::shared_ptr<Session> find(const std::string &token) const;
  std::shared_ptr<Session> remove(const std::string &token);
  // Drops sessions idle for longer than `idle`; returns how many.
  size_t expire(std::chrono::seconds idle);
  void clear();
  size_t size() const;

 private:
  struct Entry {
    std::string token_digest;
    std::shared_ptr<Session> session;
  };
  size_t max_sessions_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> by_digest_;
};

}  // namespace kyvo
