#include "login_throttle.hpp"

#include <algorithm>
#include <vector>

namespace kyvo {

namespace {

// Entries without a failure for this long are forgotten.
constexpr std::chrono::minutes kForgetAfter{15};
constexpr size_t kPruneAbove = 10000;

}  // namespace

std::chrono::milliseconds LoginThrottle::delay(int failures) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  auto d = kFirstDelay;
  for (int i = 1; i < failures && d < kMaxDelay; ++i) d *= 2;
  return std::min(d, kMaxDelay);
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::reserve(const std::string &user,
                                                                       const std::string &address,
                                                                       Clock::time_point now) {
  std::lock_guard<std::mutex> g(mu_);
  Entry *keys[2] = {nullptr, nullptr};
  auto u = entries_.find("u:" + user);
  if (u == entries_.end() || u->second.failures == 0) return now;
  keys[0] = &u->second;
  // The address's delay applies only to names that have failed: a client that makes up
  // names from an address others share (every local client is 127.0.0.1) slows its own
  // guesses, never the login of a user nobody guessed at.
  auto a = entries_.find("a:" + address);
  if (a != entries_.end()) keys[1] = &a->second;
  Clock::time_point at = now;
  for (Entry *e : keys)
    if (e && e->failures > 0) at = std::max(at, e->next);
  if (at - now > kMaxWait) return std::nullopt;
  // The next attempt waits for this one's turn plus the current delay.
  for (Entry *e : keys)
    if (e && e->failures > 0) e->next = at + delay(e->failures);
  return at;
}

void LoginThrottle::record(const std::string &user, const std::string &address, bool ok,
                           Clock::time_point now) {
  std::lock_guard<std::mutex> g(mu_);
  if (ok) {
    // The user's delay ends; the address's stays (it applies only to names that failed),
    // so that an account of one's own does not wipe the record of guesses at others.
    entries_.erase("u:" + user);
    return;
  }
  for (const std::string &key : {"u:" + user, "a:" + address}) {
    Entry &e = entries_[key];
    ++e.failures;
    e.last = now;
    e.next = std::max(e.next, now + delay(e.failures));
  }
  if (entries_.size() > kPruneAbove) forget_old(now);
}

void LoginThrottle::forget_old(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.last > kForgetAfter ? entries_.erase(it) : std::next(it);
  if (entries_.size() <= kPruneAbove) return;
  // Still too many (names or addresses made up by one client): keep the newer half.
  std::vector<Clock::time_point> lasts;
  for (auto &e : entries_) lasts.push_back(e.second.last);
  std::nth_element(lasts.begin(), lasts.begin() + lasts.size() / 2, lasts.end());
  const Clock::time_point cut = lasts[lasts.size() / 2];
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->second.last < cut ? entries_.erase(it) : std::next(it);
}

}  // namespace kyvo
