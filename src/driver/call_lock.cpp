#include "driver/call_lock.h"

#include <functional>

#include "connection/connection.h"
#include "driver/env.h"

namespace zodbc {

namespace {

// Statements and descriptors whose connection is gone (freed by a direct caller with children
// still allocated) are serialised among themselves; without a connection they make no exchange.
mutex_t &orphan_mutex() {
  static mutex_t *mutex = new mutex_t();  // never destroyed: usable until the process ends
  return *mutex;
}

using LockTarget = CallTarget;

LockTarget owner_target(std::shared_ptr<CallSerialised> owner) {
  LockTarget target;
  if (owner) {
    target.mutex = &owner->call_mutex();
    target.owner = std::move(owner);
  }
  return target;
}

LockTarget child_target(bool present, SPConnection conn) {
  if (!present) return LockTarget();
  if (conn) return owner_target(std::move(conn));
  LockTarget target;
  target.mutex = &orphan_mutex();
  return target;
}

LockTarget target_of(const SPDescriptor &desc) {
  return child_target(desc != nullptr, descriptor_connection(desc));
}

CallLock take(LockTarget target) {
  if (target.mutex == nullptr) return CallLock();
  mutex_t &mutex = *target.mutex;
  return CallLock(std::move(target.owner), mutex);
}

}  // namespace

ResolvedHandles &this_thread_resolved() {
  static thread_local ResolvedHandles resolved;
  return resolved;
}

const void *this_thread_tag() {
  return &this_thread_resolved();
}

CallTarget call_target(const SPEnvironment &env) {
  return owner_target(env);
}

CallTarget call_target(const SPConnection &conn) {
  return owner_target(conn);
}

CallTarget call_target(const SPStatement &stmt) {
  return child_target(stmt != nullptr, statement_connection(stmt));
}

CallTarget call_target(const SPDescriptor &desc) {
  return target_of(desc);
}

CallLock::CallLock(std::shared_ptr<CallSerialised> owner, mutex_t &mutex)
    : owner_(std::move(owner)), mutex_(&mutex) {
  mutex_->Acquire();
}

CallLock lock_call(const SPEnvironment &env) {
  return take(owner_target(env));
}

CallLock lock_call(const SPConnection &conn) {
  return take(owner_target(conn));
}

CallLock lock_call(const SPStatement &stmt) {
  return take(child_target(stmt != nullptr, statement_connection(stmt)));
}

CallLock lock_call(const SPDescriptor &desc) {
  return take(target_of(desc));
}

CallLock lock_call(SQLSMALLINT handle_type, SQLHANDLE handle) {
  DriverState &registry = DriverState::singleton();
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      return lock_call(registry.handle_to_env(handle));
    case SQL_HANDLE_DBC:
      return lock_call(registry.handle_to_conn(handle));
    case SQL_HANDLE_STMT:
      return lock_call(registry.handle_to_stmt(handle));
    case SQL_HANDLE_DESC:
      return lock_call(registry.handle_to_desc(handle));
    default:
      return CallLock();
  }
}

std::pair<CallLock, CallLock> lock_calls(const SPDescriptor &a, const SPDescriptor &b) {
  LockTarget first = target_of(a);
  LockTarget second = target_of(b);
  if (first.mutex == second.mutex) return {take(std::move(first)), CallLock()};
  if (std::less<const mutex_t *>()(second.mutex, first.mutex)) std::swap(first, second);
  CallLock lower = take(std::move(first));
  CallLock higher = take(std::move(second));
  return {std::move(lower), std::move(higher)};
}

}  // namespace zodbc
