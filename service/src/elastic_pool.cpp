#include "elastic_pool.hpp"

#include <algorithm>

namespace kyvo {

ElasticPool::ElasticPool(size_t initial, size_t max, std::chrono::milliseconds idle_lifetime)
    : initial_(initial), max_(std::max(max, initial)), idle_lifetime_(idle_lifetime) {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < initial; ++i) threads_.emplace_back([this] { work(); });
}

ElasticPool::~ElasticPool() {
  shutdown();
}

void ElasticPool::reap_locked() {
  for (auto &t : ended_) t.join();
  ended_.clear();
}

void ElasticPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu_);
  if (shutdown_) return;  // the server has stopped accepting
  reap_locked();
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

size_t ElasticPool::threads() {
  std::lock_guard<std::mutex> g(mu_);
  return threads_.size();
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
  std::lock_guard<std::mutex> g(mu_);
  reap_locked();
}

void ElasticPool::work() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      const auto ready = [&] { return !jobs_.empty() || shutdown_; };
      while (!ready()) {
        if (cv_.wait_for(lock, idle_lifetime_) == std::cv_status::timeout && !ready() &&
            threads_.size() > initial_) {
          // Nothing to do for a while and more threads than the pool keeps: this one ends. Its
          // handle goes to those ended, joined by the next enqueue or the shutdown.
          const auto self = std::find_if(threads_.begin(), threads_.end(), [](std::thread &t) {
            return t.get_id() == std::this_thread::get_id();
          });
          if (self != threads_.end()) {
            --idle_;
            ended_.push_back(std::move(*self));
            threads_.erase(self);
            return;
          }
        }
      }
      --idle_;
      if (jobs_.empty()) return;  // shutting down with nothing left to serve
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    fn();
  }
}

}  // namespace kyvo
