// The request threads: one per connection being served (a keep-alive connection keeps its
// thread for as long as it is open), started as connections arrive, up to a limit. A fixed
// pool let a few hundred slow or idle connections take every thread and lock everyone else
// out. A thread beyond the first `initial` that has had nothing to do for `idle_lifetime`
// ends, so that a burst of connections or cursors does not leave its threads behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kyvo {

class ElasticPool {
 public:
  static constexpr std::chrono::milliseconds kIdleLifetime{60000};
  // `initial` threads now, more on demand up to `max` (connections beyond wait).
  ElasticPool(size_t initial, size_t max, std::chrono::milliseconds idle_lifetime = kIdleLifetime);
  ~ElasticPool();
  ElasticPool(const ElasticPool &) = delete;
  ElasticPool &operator=(const ElasticPool &) = delete;

  void enqueue(std::function<void()> fn);
  // Runs what is queued, then joins every thread.
  void shutdown();
  // Threads there now, busy or idle.
  size_t threads();

 private:
  void work();
  // Under mu_: joins the threads that ended for want of work (they hold no lock any more).
  void reap_locked();

  const size_t initial_;
  const size_t max_;
  const std::chrono::milliseconds idle_lifetime_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;  // left for want of work, to be joined
  size_t idle_ = 0;
  bool shutdown_ = false;
};

}  // namespace kyvo
