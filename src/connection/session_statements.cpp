// The connection's set of live statements.

#include <chrono>
#include <thread>

#include "connection/connection.h"
#include "driver/alloc.h"
#include "driver/log.h"
#include "statement/statement.h"
#include "util/zassert.h"

namespace zodbc {

// Registers a new statement. It must be non-null and not yet in the set; a second insert of the
// same pointer trips the assertion.
void Connection::add_statement(const SPStatement &stmt) {
  ZASSERT(stmt != NULL);
  WriteLockGuard lock(statements_lock);
  bool inserted = statements.insert(stmt).second;
  ZASSERT(inserted);
}

// The counterpart of add_statement: removing a statement that is not in the set trips the
// assertion.
void Connection::remove_statement(const SPStatement &stmt) {
  ZASSERT(stmt != NULL);
  WriteLockGuard lock(statements_lock);
  size_t count = statements.erase(stmt);
  ZASSERT(count == 1);
}

bool Connection::has_cursor_name(const std::string &name) {
  for (const auto &stmt : statements) {
    if (stmt->get_cursor_name() == name) return true;
  }
  return false;
}

void Connection::cancel_all_statements() {
  // Held over the whole loop, so cancel() must not lead to add_statement or remove_statement,
  // which take the write lock.
  ReadLockGuard lock(statements_lock);
  for (const auto &stmt : statements) stmt->cancel();
}

void Connection::stop_calls_of_other_threads() noexcept {
  try {
    const void *me = this_thread_tag();
    if (!call_mutex().held_by_other_thread(me)) return;
    LOG("Another thread runs a call on this connection; cancelling its statements first.");
    const auto until = std::chrono::steady_clock::now() + kStopOtherCallsLimit;
    // Again and again: a cancel stops only the request running at that moment, and the other
    // call may be between two of them.
    while (call_mutex().held_by_other_thread(me) && std::chrono::steady_clock::now() < until) {
      cancel_all_statements();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    // The caller then waits for the other call as it would have anyway.
  }
}

SQLRETURN Connection::cleanup_statements() {
  std::vector<void *> handles;
  {
    // The block ends before the freeing starts, since remove_statement needs the write lock on the
    // same set.
    ReadLockGuard lock(statements_lock);
    if (statements.empty()) {
      LOG("No unreleased statements to clean up, yay.");
      return SQL_SUCCESS;
    }
    LOG("Connection must clean up %u unreleased statements",
        static_cast<unsigned>(statements.size()));
    // Freeing a statement removes it from the set, so walk a copy of the handles.
    for (const auto &stmt : statements) handles.push_back(stmt.get());
  }
  SQLRETURN result = SQL_SUCCESS;
  for (void *handle : handles) {
    LOG("Freeing statement with handle %08lx", reinterpret_cast<unsigned long>(handle));
    SQLRETURN rc = odbc_free_stmt(handle);
    // One failure does not stop the loop; the remaining handles are still freed and the caller
    // gets a warning code.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
  }
  return result;
}

}  // namespace zodbc
