/*
 * Keeps one process-wide set per handle kind, ordered by object address, and holds a shared
 * reference to every registered object until it is unregistered. The register and unregister
 * functions all go through insert and erase, which change the sets under registry_mutex_. Removals
 * also raise handle_unregistrations, so a caller that remembered a lookup can tell that it may no
 * longer hold.
 */
#include "driver/driver_state.h"

#include "driver/log.h"
#include "util/zassert.h"

namespace zodbc {

std::atomic<std::uint64_t> DriverState::handle_unregistrations{0};

// Built on the first call, which C++ makes safe when several threads arrive together, and
// destroyed at normal process exit.
DriverState &DriverState::singleton() {
  static DriverState instance;
  return instance;
}

DriverState::DriverState() {
  LOG("*** DriverState Initialized ***");
}

DriverState::~DriverState() {
  if (!connections.empty()) {
    LOG_WARN("DriverState still contains %u allocated connections!",
             static_cast<unsigned>(connections.size()));
  }
  if (!environments.empty()) {
    LOG_WARN("DriverState still contains %u allocated environments!",
             static_cast<unsigned>(environments.size()));
  }
  // Emptied under the lock, destroyed outside it: a statement's end takes its connection's lock.
  HandleSet<Descriptor> descs;
  HandleSet<Statement> stmts;
  HandleSet<Connection> conns;
  HandleSet<Environment> envs;
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    descs.swap(descriptors);
    stmts.swap(statements);
    conns.swap(connections);
    envs.swap(environments);
    // A single increment covers all four sets, since a changed value is enough to void remembered
    // lookups.
    handle_unregistrations.fetch_add(1, std::memory_order_release);
  }
  // Cleared explicitly to fix the order, children before parents; left to scope end, the locals
  // would go in reverse order of declaration, environments first.
  descs.clear();
  stmts.clear();
  conns.clear();
  envs.clear();
}

// The texts a failed registry assertion logs, per handle kind.
struct KindAssertions {
  const char *not_null;        // "env != NULL"
  const char *not_registered;  // "environments.find(env) == environments.end()"
};

namespace {

const KindAssertions kEnvAssertions{"env != NULL", "environments.find(env) == environments.end()"};
const KindAssertions kConnAssertions{"conn != NULL", "connections.find(conn) == connections.end()"};
const KindAssertions kStmtAssertions{"stmt != NULL", "statements.find(stmt) == statements.end()"};
const KindAssertions kDescAssertions{"desc != NULL", "descriptors.find(desc) == descriptors.end()"};

}  // namespace

// ZASSERT with the kind's own text in place of the expression.
#define ZASSERT_TEXT(expr, text) \
  ((expr) ? (void)0 : ::zodbc::assert_fail((text), __FILE__, __LINE__))

template <typename T>
void DriverState::insert(HandleSet<T> &set, const std::shared_ptr<T> &p,
                         const KindAssertions &texts) {
  ZASSERT_TEXT(p != nullptr, texts.not_null);
  std::lock_guard<std::mutex> lock(registry_mutex_);
  // Looked up first because std::set::insert would silently ignore a second registration of the
  // same address.
  ZASSERT_TEXT(set.find(static_cast<const void *>(p.get())) == set.end(), texts.not_registered);
  set.insert(p);
}

template <typename T>
void DriverState::erase(HandleSet<T> &set, const std::shared_ptr<T> &p,
                        const KindAssertions &texts) {
  ZASSERT_TEXT(p != nullptr, texts.not_null);
  std::shared_ptr<T> keep;  // the object may die here; let it die outside the registry lock
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto it = set.find(static_cast<const void *>(p.get()));
    const size_t count = it == set.end() ? 0 : 1;
    // Checked before the iterator is used: dereferencing or erasing end() is undefined.
    ZASSERT(count == 1);
    keep = *it;
    set.erase(it);
    // Raised under the same lock as the erase, so find pairs its answer with a matching count: a
    // lookup that noted 7 is known to be stale once the counter reads 8.
    handle_unregistrations.fetch_add(1, std::memory_order_release);
  }
}

void DriverState::register_env(const SPEnvironment &env) {
  insert(environments, env, kEnvAssertions);
}
void DriverState::register_conn(const SPConnection &conn) {
  insert(connections, conn, kConnAssertions);
}
void DriverState::register_stmt(const SPStatement &stmt) {
  insert(statements, stmt, kStmtAssertions);
}
void DriverState::register_desc(const SPDescriptor &desc) {
  insert(descriptors, desc, kDescAssertions);
}
void DriverState::unregister_env(const SPEnvironment &env) {
  erase(environments, env, kEnvAssertions);
}
void DriverState::unregister_conn(const SPConnection &conn) {
  erase(connections, conn, kConnAssertions);
}
void DriverState::unregister_stmt(const SPStatement &stmt) {
  erase(statements, stmt, kStmtAssertions);
}
void DriverState::unregister_desc(const SPDescriptor &desc) {
  erase(descriptors, desc, kDescAssertions);
}

// Locked because other threads may be changing the set; the result is a snapshot that can be
// outdated on return.
size_t DriverState::connection_count() const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return connections.size();
}

size_t DriverState::environment_count() const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return environments.size();
}

}  // namespace zodbc
