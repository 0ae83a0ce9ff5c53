#pragma once
// What the entry frame does around the work of a call on an object of type T, once the call
// lock is held: nothing, unless the type says otherwise. Statements number their calls, so that
// SQLCancel from another thread stops the call it lands in, also between two of its requests.

namespace zodbc {

template <typename T>
struct CallScope {
  explicit CallScope(T &) noexcept {}
};

}  // namespace zodbc
