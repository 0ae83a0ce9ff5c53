#pragma once
// The registry of live handles. The handle value an application holds is the address of the
// handle object; it is only ever compared with registered addresses, never dereferenced, so a
// null, stale, foreign or wrong-kind handle resolves to an empty pointer.

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "driver/handles.h"
#include "driver/locks.h"

namespace zodbc {

struct KindAssertions;

// Orders shared pointers by object address and finds them by a raw address.
struct AddressLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A &a, const B &b) const {
    return addr(a) < addr(b);
  }

 private:
  template <typename T>
  static const void *addr(const std::shared_ptr<T> &p) {
    return p.get();
  }
  static const void *addr(const void *p) { return p; }
};

template <typename T>
using HandleSet = std::set<std::shared_ptr<T>, AddressLess>;

class DriverState {
 public:
  static DriverState &singleton();
  ~DriverState();

  void register_env(const SPEnvironment &env);
  void register_conn(const SPConnection &conn);
  void register_stmt(const SPStatement &stmt);
  void register_desc(const SPDescriptor &desc);
  void unregister_env(const SPEnvironment &env);
  void unregister_conn(const SPConnection &conn);
  void unregister_stmt(const SPStatement &stmt);
  void unregister_desc(const SPDescriptor &desc);

  SPEnvironment handle_to_env(void *handle) const { return find(environments, handle); }
  SPConnection handle_to_conn(void *handle) const { return find(connections, handle); }
  SPStatement handle_to_stmt(void *handle) const { return find(statements, handle); }
  SPDescriptor handle_to_desc(void *handle) const { return find(descriptors, handle); }

  // Uniform lookup for the entry-point frame.
  template <typename T>
  std::shared_ptr<T> lookup(void *handle) const;
  // The same, also giving the count of unregistrations the answer is current for and the
  // registry's own reference (which stays where it is until the handle is unregistered).
  template <typename T>
  std::shared_ptr<T> lookup(void *handle, std::uint64_t *unregistrations,
                            const std::shared_ptr<T> **entry) const;
  // How many handles have been unregistered so far: while it stays the same, a handle that
  // resolved to an object still does. (A process-wide counter, read without the singleton.)
  static std::uint64_t unregistrations() {
    return handle_unregistrations.load(std::memory_order_acquire);
  }

  size_t connection_count() const;
  size_t environment_count() const;

 private:
  DriverState();

  template <typename T>
  std::shared_ptr<T> find(const HandleSet<T> &set, void *handle,
                          std::uint64_t *unregistrations = nullptr,
                          const std::shared_ptr<T> **entry = nullptr) const {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(registry_mutex_);
    if (unregistrations != nullptr) *unregistrations = handle_unregistrations.load();
    auto it = set.find(static_cast<const void *>(handle));
    if (it == set.end()) return nullptr;
    if (entry != nullptr) *entry = &*it;  // a set's elements stay in place until erased
    return *it;
  }
  template <typename T>
  const HandleSet<T> &set_of() const;
  template <typename T>
  void insert(HandleSet<T> &set, const std::shared_ptr<T> &p, const KindAssertions &texts);
  template <typename T>
  void erase(HandleSet<T> &set, const std::shared_ptr<T> &p, const KindAssertions &texts);

  // The registry's own small lock: calls on different connections, SQLCancel and
  // SQLCancelHandle all resolve handles here at the same time. It is held for a set operation
  // only, never while another lock is taken or a handle's object is destroyed.
  mutable std::mutex registry_mutex_;
  static std::atomic<std::uint64_t> handle_unregistrations;  // counted under registry_mutex_
  HandleSet<Environment> environments;
  HandleSet<Connection> connections;
  HandleSet<Statement> statements;
  HandleSet<Descriptor> descriptors;
};

template <>
inline SPEnvironment DriverState::lookup<Environment>(void *h) const {
  return handle_to_env(h);
}
template <>
inline SPConnection DriverState::lookup<Connection>(void *h) const {
  return handle_to_conn(h);
}
template <>
inline SPStatement DriverState::lookup<Statement>(void *h) const {
  return handle_to_stmt(h);
}
template <>
inline SPDescriptor DriverState::lookup<Descriptor>(void *h) const {
  return handle_to_desc(h);
}

template <>
inline const HandleSet<Environment> &DriverState::set_of<Environment>() const {
  return environments;
}
template <>
inline const HandleSet<Connection> &DriverState::set_of<Connection>() const {
  return connections;
}
template <>
inline const HandleSet<Statement> &DriverState::set_of<Statement>() const {
  return statements;
}
template <>
inline const HandleSet<Descriptor> &DriverState::set_of<Descriptor>() const {
  return descriptors;
}
template <typename T>
std::shared_ptr<T> DriverState::lookup(void *handle, std::uint64_t *unregistrations,
                                       const std::shared_ptr<T> **entry) const {
  return find(set_of<T>(), handle, unregistrations, entry);
}

// The connection behind a handle of any kind (empty for environments and unknown kinds).
SPConnection get_conn_from_handle(SQLSMALLINT handle_type, SQLHANDLE handle);

}  // namespace zodbc
