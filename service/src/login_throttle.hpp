// A growing delay after failed logins, per user name and per client address, so that
// guessing passwords is slow while a user who mistyped once waits a few milliseconds. A
// name with no failure is never delayed, whatever its address did: the address's record
// slows further attempts at names that have failed, so that nobody can lock out a user
// whose name they have not guessed at. An attacked user's attempts wait at most kMaxWait.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kyvo {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // The delay after the first failure, doubled after each further one up to kMaxDelay.
  static constexpr std::chrono::milliseconds kFirstDelay{20};
  static constexpr std::chrono::milliseconds kMaxDelay{2000};
  // An attempt that would have to wait longer than this is refused at once.
  static constexpr std::chrono::milliseconds kMaxWait{10000};

  // When an attempt for `user` from `address` may be checked, its turn reserved so that
  // attempts sent side by side wait one after the other; nullopt when that is more than
  // kMaxWait away.
  std::optional<Clock::time_point> reserve(const std::string &user, const std::string &address,
                                           Clock::time_point now = Clock::now());
  // The outcome of the attempt: a failure lengthens both delays, a success ends the user's.
  void record(const std::string &user, const std::string &address, bool ok,
              Clock::time_point now = Clock::now());

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point next;  // no attempt is checked before this
    Clock::time_point last;  // last failure, for forgetting old entries
  };
  static std::chrono::milliseconds delay(int failures);
  void forget_old(Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Entry> entries_;  // "u:" + user, "a:" + address
};

}  // namespace kyvo
