#pragma once
// Releases of service resources (a closed cursor, a dropped prepared statement) that the
// application does not wait for: closing a statement only queues the DELETE, and the connection
// sends the queue, in order, before its next exchange with the service and at disconnect.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zodbc {

class DeferredReleases {
 public:
  // What sending one release gave.
  enum class Outcome {
    kDone,   // released, or the service no longer has it
    kRetry,  // not released: keep it for the next flush
  };
  // A release is tried this many times in all before it is given up (and logged).
  static constexpr int kMaxAttempts = 3;

  void add(const std::string &resource);
  bool empty() const;
  std::size_t size() const;
  // Sends every queued release in order through send. A release that must be retried stays at
  // the head and the flush stops there, so that later releases never overtake it; it is given
  // up after kMaxAttempts.
  void flush(const std::function<Outcome(const std::string &resource)> &send);
  // Forgets everything queued (the session they belong to is gone).
  void clear();

 private:
  struct Entry {
    std::string resource;
    int attempts = 0;
  };
  mutable std::mutex mutex;
  std::deque<Entry> queue;
  bool flushing = false;  // a release being sent does not start another flush
};

}  // namespace zodbc
