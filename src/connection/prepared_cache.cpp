/*
 * Keeps one list under a mutex: take removes the entry it hands out and keep adds at the front, so
 * the entry kept longest ago is pushed out first.
 */
#include "connection/prepared_cache.h"

#include <utility>

namespace zodbc {

bool PreparedCache::take(const std::string &sql, uint64_t generation, KeptPrepared &out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->kept.generation != generation) {
      it = entries_.erase(it);  // of a session that is gone, and its statements with it
      continue;
    }
    // The scan ends here, so stale entries further back stay until a later call.
    if (it->sql == sql) {
      out = std::move(it->kept);
      entries_.erase(it);
      return true;
    }
    ++it;
  }
  return false;
}

std::vector<KeptPrepared> PreparedCache::keep(const std::string &sql, KeptPrepared kept,
                                              uint64_t generation) {
  std::vector<KeptPrepared> pushed_out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->kept.generation != generation ? entries_.erase(it) : std::next(it);
  }
  // A text may be listed twice; take finds the newer first. kept.generation must already equal
  // generation, or the next scan for that session erases the entry unreturned.
  entries_.push_front(Entry{sql, std::move(kept)});
  while (entries_.size() > kCapacity) {
    pushed_out.push_back(std::move(entries_.back().kept));
    entries_.pop_back();
  }
  return pushed_out;
}

std::vector<KeptPrepared> PreparedCache::take_all() {
  std::vector<KeptPrepared> all;
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike take and keep, this doesn't filter by generation.
  for (Entry &e : entries_) all.push_back(std::move(e.kept));
  entries_.clear();
  return all;
}

void PreparedCache::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::size_t PreparedCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace zodbc
