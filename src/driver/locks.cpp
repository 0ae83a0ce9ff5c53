#include "driver/locks.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace zodbc {

namespace {

int *futex_word(std::atomic<int> &state) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is a plain int");
  return reinterpret_cast<int *>(&state);
}

struct MutexPool {
  std::mutex lock;
  std::vector<mutex_t *> free;
};

MutexPool &pool() {
  static MutexPool *p = new MutexPool();  // never destroyed: handles may outlive static ends
  return *p;
}

}  // namespace

mutex_t *take_pooled_mutex() {
  MutexPool &p = pool();
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.free.empty()) {
      mutex_t *m = p.free.back();
      p.free.pop_back();
      return m;
    }
  }
  return new mutex_t();  // joins the pool when its owner ends; never freed
}

void give_back_pooled_mutex(mutex_t *mutex) {
  MutexPool &p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  p.free.push_back(mutex);
}

void mutex_t::wait_for(int seen) {
  // Marked as waited for before sleeping, so that the holder's Release wakes a sleeper.
  if (seen != kLockedWithWaiters)
    seen = state_.exchange(kLockedWithWaiters, std::memory_order_acquire);
  while (seen != 0) {
    syscall(SYS_futex, futex_word(state_), FUTEX_WAIT_PRIVATE, kLockedWithWaiters, nullptr, nullptr,
            0);
    seen = state_.exchange(kLockedWithWaiters, std::memory_order_acquire);
  }
}

void mutex_t::wake_one() {
  syscall(SYS_futex, futex_word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace zodbc
