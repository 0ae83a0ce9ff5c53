#include "driver/locks.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zodbc {

namespace {

int *futex_word(std::atomic<int> &state) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is a plain int");
  return reinterpret_cast<int *>(&state);
}

}  // namespace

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
