#pragma once
// Which lock serialises a call on a handle, and a handle resolved with that lock held.
//
// Calls on one connection, on its statements and on its descriptors are serialised by the
// connection's lock, held for the whole call (network exchanges included); calls on an
// environment by the environment's lock. Calls on different connections run at the same time.
//
// Lock order: an environment's lock, then one connection's lock, then only the short locks of
// process-wide state (the handle registry, a connection's statement set, the log, the
// installer library), which are never held across a network exchange or while waiting for
// another lock of this list. SQLCopyDesc between descriptors of two connections is the one
// call that holds two connection locks: it takes them in address order. SQLCancel and
// SQLCancelHandle take no call lock at all.
//
// A handle's object stays alive while a call holds it (shared ownership through the registry);
// a handle freed while another thread waited for its lock no longer resolves once the lock is
// taken, so that call sees SQL_INVALID_HANDLE instead of a freed object.

#include <sql.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "driver/driver_state.h"
#include "driver/handles.h"
#include "driver/locks.h"

namespace zodbc {

// A held call lock; released when it goes away. Keeps the lock's owner alive while held.
class CallLock {
 public:
  CallLock() = default;
  CallLock(std::shared_ptr<CallSerialised> owner, mutex_t &mutex);
  // The same for the thread whose this_thread_tag() is `thread`.
  CallLock(std::shared_ptr<CallSerialised> owner, mutex_t &mutex, const void *thread)
      : owner_(std::move(owner)), mutex_(&mutex) {
    mutex_->Acquire(thread);
  }
  CallLock(CallLock &&other) noexcept { swap(other); }
  CallLock &operator=(CallLock &&other) noexcept {
    CallLock(std::move(other)).swap(*this);
    return *this;
  }
  ~CallLock() {
    if (mutex_ != nullptr) mutex_->Release();
  }
  CallLock(const CallLock &) = delete;
  CallLock &operator=(const CallLock &) = delete;

  // Takes mutex for the thread whose this_thread_tag() is `thread` into this empty lock,
  // keeping no owner alive (a pooled mutex outlives every owner).
  void take_pooled(mutex_t &mutex, const void *thread) {
    mutex_ = &mutex;
    mutex_->Acquire(thread);
  }

  bool held() const { return mutex_ != nullptr; }
  // The mutex held (for ordering two locks), or null.
  const mutex_t *mutex() const { return mutex_; }

 private:
  void swap(CallLock &other) noexcept {
    std::swap(owner_, other.owner_);
    std::swap(mutex_, other.mutex_);
  }
  std::shared_ptr<CallSerialised> owner_;
  mutex_t *mutex_ = nullptr;
};

// The lock that serialises calls on an object, and what keeps that lock alive (the environment
// or connection; empty for the orphans' lock, which lives as long as the process).
struct CallTarget {
  std::shared_ptr<CallSerialised> owner;
  mutex_t *mutex = nullptr;
};
CallTarget call_target(const SPEnvironment &env);
CallTarget call_target(const SPConnection &conn);
CallTarget call_target(const SPStatement &stmt);
CallTarget call_target(const SPDescriptor &desc);

// Takes (waiting for it) the lock that serialises calls on the object: the environment's own,
// the connection's own, a statement's or descriptor's connection's. A statement or descriptor
// whose connection is gone takes a process-wide lock kept for such orphans (they can make no
// exchange). A null object gives a lock that holds nothing.
CallLock lock_call(const SPEnvironment &env);
CallLock lock_call(const SPConnection &conn);
CallLock lock_call(const SPStatement &stmt);
CallLock lock_call(const SPDescriptor &desc);
// The same for a handle of any kind; holds nothing when the handle does not resolve.
CallLock lock_call(SQLSMALLINT handle_type, SQLHANDLE handle);
// The locks of two descriptors, the lower address first; the second holds nothing when both
// share one lock.
std::pair<CallLock, CallLock> lock_calls(const SPDescriptor &a, const SPDescriptor &b);

// The handle this thread resolved last of kind T. While no handle has been unregistered since
// (DriverState::unregistrations), the same handle value still names the same registered object
// with the same call lock; and once that lock is held, the object cannot be unregistered (every
// free takes it), so the registry's own reference may be copied. A thread calling on one handle
// over and over (SQLGetData per value, SQLFetch per row) thus resolves it without the registry's
// lock and look-up. Only plain values: nothing here owns anything.
template <typename T>
struct ResolvedHandle {
  void *handle = nullptr;
  std::uint64_t unregistrations = 0;
  mutex_t *mutex = nullptr;                   // an environment's or connection's (pooled)
  const std::shared_ptr<T> *entry = nullptr;  // the registry's reference
};
struct ResolvedHandles {
  ResolvedHandle<Environment> environment;
  ResolvedHandle<Connection> connection;
  ResolvedHandle<Statement> statement;
  ResolvedHandle<Descriptor> descriptor;
  template <typename T>
  ResolvedHandle<T> &of();
};
template <>
inline ResolvedHandle<Environment> &ResolvedHandles::of<Environment>() {
  return environment;
}
template <>
inline ResolvedHandle<Connection> &ResolvedHandles::of<Connection>() {
  return connection;
}
template <>
inline ResolvedHandle<Statement> &ResolvedHandles::of<Statement>() {
  return statement;
}
template <>
inline ResolvedHandle<Descriptor> &ResolvedHandles::of<Descriptor>() {
  return descriptor;
}
// This thread's (one thread-local object, reached once per call; its address is also the
// thread's tag for the recursive call locks).
ResolvedHandles &this_thread_resolved();

// Whether a LockedHandle may lean on the registry's reference to the object instead of taking
// one of its own. kBorrow suits a caller that uses the object only while the lock is held and
// never frees the handle itself (the entry frame): the lock keeps every free out, so the
// registry's reference outlives the call, and the call is spared a reference count's two
// atomic steps.
enum class HandleReference { kOwn, kBorrow };

// The object a handle names, with its call lock held; empty when the handle does not name a
// registered object of kind T (or was freed while this waited for the lock).
template <typename T>
class LockedHandle {
 public:
  LockedHandle() = default;
  // The quick path inline (a call per value reaches it), the registry's look-up out of line.
  [[gnu::always_inline]] explicit LockedHandle(SQLHANDLE handle,
                                               HandleReference reference = HandleReference::kOwn) {
    if (handle == nullptr) return;
    ResolvedHandles &mine = this_thread_resolved();
    ResolvedHandle<T> &last = mine.of<T>();
    if (last.handle == handle && last.mutex != nullptr) {
      // The pooled lock is always there to take; whether it is still this handle's is known
      // once it is held.
      lock_.take_pooled(*last.mutex, &mine);
      if (DriverState::unregistrations() == last.unregistrations) {
        if (reference == HandleReference::kOwn) obj_ = *last.entry;
        ptr_ = last.entry->get();
        return;
      }
      lock_ = CallLock();
      last.mutex = nullptr;
    }
    resolve(handle, mine, last);
  }
  LockedHandle(LockedHandle &&other) noexcept
      : lock_(std::move(other.lock_)), obj_(std::move(other.obj_)), ptr_(other.ptr_) {
    other.ptr_ = nullptr;
  }
  LockedHandle &operator=(LockedHandle &&other) noexcept {
    obj_.reset();
    ptr_ = nullptr;
    lock_ = std::move(other.lock_);
    obj_ = std::move(other.obj_);
    ptr_ = other.ptr_;
    other.ptr_ = nullptr;
    return *this;
  }
  // The members go in reverse order: the reference before the lock.
  ~LockedHandle() = default;

  explicit operator bool() const { return ptr_ != nullptr; }
  T &operator*() const { return *ptr_; }
  T *operator->() const { return ptr_; }
  // The reference held; empty for a borrowed one.
  const std::shared_ptr<T> &get() const { return obj_; }

 private:
  // Through the registry: takes the handle's lock, holds a reference of its own, and makes it
  // this thread's last-resolved handle when the lock is its owner's.
  [[gnu::noinline]] void resolve(SQLHANDLE handle, ResolvedHandles &mine, ResolvedHandle<T> &last) {
    DriverState &registry = DriverState::singleton();
    std::uint64_t seen = 0;
    const std::shared_ptr<T> *entry = nullptr;
    std::shared_ptr<T> obj = registry.lookup<T>(handle, &seen, &entry);
    if (!obj) return;
    CallTarget target = call_target(obj);
    if (target.mutex == nullptr) return;
    const bool own_lock = target.owner != nullptr;  // not the orphans' lock
    mutex_t &mutex = *target.mutex;
    lock_ = CallLock(std::move(target.owner), mutex, &mine);
    // Freed while this waited for the lock: it no longer resolves.
    if (DriverState::unregistrations() != seen) {
      if (registry.lookup<T>(handle, &seen, &entry) != obj) {
        obj.reset();  // a last reference ends here, under the lock
        lock_ = CallLock();
        return;
      }
    }
    if (own_lock) {
      last.handle = handle;
      last.unregistrations = seen;
      last.mutex = &mutex;
      last.entry = entry;
    }
    obj_ = std::move(obj);
    ptr_ = obj_.get();
  }

  CallLock lock_;  // declared first, so released after the reference below
  std::shared_ptr<T> obj_;
  T *ptr_ = nullptr;  // the object, whether obj_ holds a reference to it or the registry does
};

template <typename T>
LockedHandle<T> lock_handle(SQLHANDLE handle) {
  return LockedHandle<T>(handle);
}

}  // namespace zodbc
