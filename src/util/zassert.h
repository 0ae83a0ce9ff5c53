#pragma once
// Internal invariants. A failed assertion is a programming error that no application input can
// reach; it is logged with the expression and the source file, then the process stops.

namespace zodbc {
[[noreturn]] void assert_fail(const char *expr, const char *file, int line) noexcept;
}  // namespace zodbc

#define ZASSERT(expr) ((expr) ? (void)0 : ::zodbc::assert_fail(#expr, __FILE__, __LINE__))
