#pragma once
// The driver's lock primitives: the recursive mutex each environment and connection serialises
// its calls with (driver/call_lock.h says who takes which), and the reader/writer lock that
// guards each connection's statement set.

#include <pthread.h>

#include <atomic>
#include <stdexcept>

namespace zodbc {

// A value that tells threads apart: the address of an object of the thread's own. The call
// frame, which has it at hand, passes it to Acquire.
const void *this_thread_tag();

// Recursive: a thread that holds it may take it again. An uncontended Acquire and Release are
// one atomic step each (a waiting thread sleeps on a futex), so that a call per value
// (SQLGetData) costs little more than the value.
class mutex_t {
 public:
  mutex_t() = default;
  mutex_t(const mutex_t &) = delete;
  mutex_t &operator=(const mutex_t &) = delete;

  void Acquire() { Acquire(this_thread_tag()); }
  void Acquire(const void *me) {
    // Only this thread ever stores its own tag, so a relaxed read cannot see it falsely.
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    int free_state = 0;
    if (!state_.compare_exchange_strong(free_state, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      wait_for(free_state);
    }
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  // True while a thread other than `me` holds it (a glance, for a caller that may then wait).
  bool held_by_other_thread(const void *me) const {
    const void *owner = owner_.load(std::memory_order_relaxed);
    return owner != nullptr && owner != me;
  }
  void Release() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == kLockedWithWaiters) wake_one();
  }

 private:
  static constexpr int kLockedWithWaiters = 2;
  void wait_for(int seen);  // sleeps until the lock is taken, leaving it marked as waited for
  void wake_one();

  std::atomic<int> state_{0};  // 0 free, 1 locked, 2 locked with (possibly) waiting threads
  std::atomic<const void *> owner_{nullptr};
  unsigned depth_ = 0;  // written only by the owner, under the lock
};

class LockGuard {
 public:
  explicit LockGuard(mutex_t &m) : m_(m) { m_.Acquire(); }
  ~LockGuard() { m_.Release(); }
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;

 private:
  mutex_t &m_;
};

// There is no upgrade: a thread holding the read lock must release it before asking for the write
// lock, or it may wait for itself. unlock ends either kind.
class rwlock_t {
 public:
  rwlock_t() {
    if (pthread_rwlock_init(&lock_, nullptr) != 0) {
      throw std::runtime_error("rwlock_t: cannot initialise reader/writer lock");
    }
  }
  ~rwlock_t() { pthread_rwlock_destroy(&lock_); }
  rwlock_t(const rwlock_t &) = delete;
  rwlock_t &operator=(const rwlock_t &) = delete;

  void readlock() { pthread_rwlock_rdlock(&lock_); }
  void writelock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// Several readers can be inside at once, so code under this guard must not change the guarded
// data.
class ReadLockGuard {
 public:
  explicit ReadLockGuard(rwlock_t &l) : l_(l) { l_.readlock(); }
  ~ReadLockGuard() { l_.unlock(); }
  ReadLockGuard(const ReadLockGuard &) = delete;
  ReadLockGuard &operator=(const ReadLockGuard &) = delete;

 private:
  rwlock_t &l_;
};

class WriteLockGuard {
 public:
  explicit WriteLockGuard(rwlock_t &l) : l_(l) { l_.writelock(); }
  ~WriteLockGuard() { l_.unlock(); }
  WriteLockGuard(const WriteLockGuard &) = delete;
  WriteLockGuard &operator=(const WriteLockGuard &) = delete;

 private:
  rwlock_t &l_;
};

// What an environment and a connection derive from: the lock their calls are serialised by (a
// connection's covers its statements and descriptors too). Recursive, because one entry point
// may run inside the frame of another on the same handle.
// The locks of environments and connections come from a pool and go back to it, never freed:
// a thread that read a lock's address before its owner went away may still take it (and then
// finds the handle gone), which keeps the call frame's quick path free of reference counts.
mutex_t *take_pooled_mutex();
void give_back_pooled_mutex(mutex_t *mutex);

class CallSerialised {
 public:
  CallSerialised() : call_mutex_(take_pooled_mutex()) {}
  ~CallSerialised() { give_back_pooled_mutex(call_mutex_); }
  CallSerialised(const CallSerialised &) = delete;
  CallSerialised &operator=(const CallSerialised &) = delete;
  mutex_t &call_mutex() { return *call_mutex_; }

 private:
  mutex_t *call_mutex_;
};

// Lets an object owned elsewhere be handed around in a non-owning shared pointer.
struct null_deleter {
  // Deletes nothing, so the real owner must outlive each shared pointer made with this deleter;
  // the reference count does not keep the object alive.
  template <typename T>
  void operator()(T *) const noexcept {}
};

}  // namespace zodbc
