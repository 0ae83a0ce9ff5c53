// The queue of releases the connection sends before its next exchange.
#include "connection/deferred_releases.h"

#include "driver/log.h"

namespace zodbc {

void DeferredReleases::add(const std::string &resource) {
  std::lock_guard<std::mutex> lock(mutex);
  // Duplicates are not merged: a resource added twice is sent twice.
  queue.push_back(Entry{resource, 0});
}

bool DeferredReleases::empty() const {
  std::lock_guard<std::mutex> lock(mutex);
  return queue.empty();
}

std::size_t DeferredReleases::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return queue.size();
}

void DeferredReleases::clear() {
  std::lock_guard<std::mutex> lock(mutex);
  queue.clear();
}

void DeferredReleases::flush(const std::function<Outcome(const std::string &resource)> &send) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A second thread's flush also returns here, without waiting for the one in progress.
    if (flushing || queue.empty()) return;
    flushing = true;
  }
  for (;;) {
    std::string resource;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queue.empty()) break;
      // Copied because the lock is not held during send, when clear() may destroy the entry.
      resource = queue.front().resource;
    }
    Outcome outcome = Outcome::kRetry;
    // An exception counts as a failed attempt; if it escaped, flushing would stay set and block
    // later flushes.
    try {
      outcome = send(resource);
    } catch (...) {
      outcome = Outcome::kRetry;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) break;  // cleared while sending
    Entry &head = queue.front();
    if (outcome == Outcome::kDone) {
      queue.pop_front();
      continue;
    }
    // With a limit of 3, the first two failures end their flush; the third drops the entry and the
    // loop goes on to the next.
    if (++head.attempts < kMaxAttempts) break;
    LOG_WARN("Giving up releasing %s on the service after %d attempts", head.resource.c_str(),
             head.attempts);
    queue.pop_front();
  }
  std::lock_guard<std::mutex> lock(mutex);
  flushing = false;
}

}  // namespace zodbc
