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
  SessionRegistry(size_t max_sessions, size_t max_per_user)
      : max_sessions_(max_sessions), max_per_user_(max_per_user) {}
  // Returns the new token, or "" with the reason in `refusal` when the session limit, or the
  // limit of the session's user, is reached.
  std::string add(std::shared_ptr<Session> s, std::string &refusal);
  std::shared_ptr<Session> find(const std::string &token) const;
  std::shared_ptr<Session> remove(const std::string &token);
  // Closes, in every session, the query cursors with no page request for longer than
  // `idle`; returns how many.
  size_t close_idle_cursors(std::chrono::seconds idle);
  // Drops sessions idle for longer than `idle`; returns how many.
  size_t expire(std::chrono::seconds idle);
  void clear();
  size_t size() const;

 private:
  struct Entry {
    std::string token_digest;
    std::shared_ptr<Session> session;
  };
  // Takes the entry's user out of the count; with `mu_` held.
  void uncount_locked(const Entry &e);

  size_t max_sessions_;
  size_t max_per_user_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> by_digest_;
  std::map<std::string, size_t> per_user_;
};

}  // namespace kyvo
