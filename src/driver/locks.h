#pragma once
// The driver's lock primitives: the recursive mutex each environment and connection serialises
// its calls with (driver/call_lock.h says who takes which), and the reader/writer lock that
// guards each connection's statement set.

#include <pthread.h>

#include <stdexcept>

namespace zodbc {

class mutex_t {
 public:
  mutex_t() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0 ||
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0 ||
        pthread_mutex_init(&mutex_, &attr) != 0) {
      throw std::runtime_error("mutex_t: cannot initialise recursive mutex");
    }
    pthread_mutexattr_destroy(&attr);
  }
  ~mutex_t() { pthread_mutex_destroy(&mutex_); }
  mutex_t(const mutex_t &) = delete;
  mutex_t &operator=(const mutex_t &) = delete;

  void Acquire() { pthread_mutex_lock(&mutex_); }
  void Release() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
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
class CallSerialised {
 public:
  mutex_t &call_mutex() { return call_mutex_; }

 private:
  mutex_t call_mutex_;
};

// Lets an object owned elsewhere be handed around in a non-owning shared pointer.
struct null_deleter {
  template <typename T>
  void operator()(T *) const noexcept {}
};

}  // namespace zodbc
