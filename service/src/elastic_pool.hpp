// The request threads: one per connection being served (a keep-alive connection keeps its
// thread for as long as it is open), started as connections arrive, up to a limit. A fixed
// pool let a few hundred slow or idle connections take every thread and lock everyone else
// out.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kyvo {

class ElasticPool {
 public:
  // `initial` threads now, more on demand up to `max` (connections beyond wait).
  ElasticPool(size_t initial, size_t max);
  ~ElasticPool();
  ElasticPool(const ElasticPool &) = delete;
  ElasticPool &operator=(const ElasticPool &) = delete;

  void enqueue(std::function<void()> fn);
  // Runs what is queued, then joins every thread.
  void shutdown();

 private:
  void work();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

}  // namespace kyvo
