#include "elastic_pool.hpp"

#include <algorithm>

namespace kyvo {

ElasticPool::ElasticPool(size_t initial, size_t max) : max_(std::max(max, initial)) {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < initial; ++i) threads_.emplace_back([this] { work(); });
}

ElasticPool::~ElasticPool() {
  shutdown();
}

void ElasticPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu_);
  if (shutdown_) return;  // the server has stopped accepting
  jobs_.push_back(std::move(fn));
  // Idle threads that have not yet taken a job are spoken for by the jobs queued before.
  if (jobs_.size() > idle_ && threads_.size() < max_) {
    try {
      threads_.emplace_back([this] { work(); });
      return;
    } catch (...) {
      // No new thread: one of those there takes the job in turn, or, with none, the
      // caller learns that it was not taken.
      if (threads_.empty()) {
        jobs_.pop_back();
        throw;
      }
    }
  }
  cv_.notify_one();
}

void ElasticPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    shutdown_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto &t : threads) t.join();
}

void ElasticPool::work() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
      --idle_;
      if (jobs_.empty()) return;  // shutting down with nothing left to serve
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    fn();
  }
}

}  // namespace kyvo
