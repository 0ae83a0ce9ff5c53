#include "driver/driver_state.h"

#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

DriverState &DriverState::singleton() {
  static DriverState instance;
  return instance;
}

DriverState::DriverState() { LOG("*** DriverState Initialized ***"); }

DriverState::~DriverState() {
  if (!connections.empty()) {
    LOG_WARN("DriverState still contains %u allocated connections!",
             static_cast<unsigned>(connections.size()));
  }
  if (!environments.empty()) {
    LOG_WARN("DriverState still contains %u allocated environments!",
             static_cast<unsigned>(environments.size()));
  }
  std::lock_guard<std::mutex> lock(registry_mutex_);
  descriptors.clear();
  statements.clear();
  connections.clear();
  environments.clear();
}

template <typename T>
void DriverState::insert(HandleSet<T> &set, const std::shared_ptr<T> &p) {
  ZASSERT(p != NULL);
  std::lock_guard<std::mutex> lock(registry_mutex_);
  bool inserted = set.insert(p).second;
  ZASSERT(inserted);
}

template <typename T>
void DriverState::erase(HandleSet<T> &set, const std::shared_ptr<T> &p) {
  ZASSERT(p != NULL);
  std::shared_ptr<T> keep;  // the object may die here; let it die outside the registry lock
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto it = set.find(static_cast<const void *>(p.get()));
    size_t count = it == set.end() ? 0 : 1;
    ZASSERT(count == 1);
    keep = *it;
    set.erase(it);
  }
}

void DriverState::register_env(const SPEnvironment &env) { insert(environments, env); }
void DriverState::register_conn(const SPConnection &conn) { insert(connections, conn); }
void DriverState::register_stmt(const SPStatement &stmt) { insert(statements, stmt); }
void DriverState::register_desc(const SPDescriptor &desc) { insert(descriptors, desc); }
void DriverState::unregister_env(const SPEnvironment &env) { erase(environments, env); }
void DriverState::unregister_conn(const SPConnection &conn) { erase(connections, conn); }
void DriverState::unregister_stmt(const SPStatement &stmt) { erase(statements, stmt); }
void DriverState::unregister_desc(const SPDescriptor &desc) { erase(descriptors, desc); }

size_t DriverState::connection_count() const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return connections.size();
}

size_t DriverState::environment_count() const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return environments.size();
}

}  // namespace zodbc
