#pragma once
// An allocator that takes large blocks straight from the kernel (mmap) and gives them back
// at once when freed. The C library's allocator serves blocks of a size it has seen freed
// before from its heap, which keeps their memory after they are freed: for the texts and cell
// tables of large result pages, allocated and freed page after page, that would leave
// megabytes resident that no page uses. Small blocks go through operator new as usual.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>

namespace zodbc {

template <typename T>
class LargeBlockAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kLargeBlockBytes = 1024 * 1024;

  LargeBlockAllocator() noexcept = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U> &) noexcept {}

  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes) return static_cast<T *>(::operator new(bytes));
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T *>(p);
  }

  void deallocate(T *p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes)
      ::operator delete(p);
    else
      munmap(p, bytes);
  }

  template <typename U>
  bool operator==(const LargeBlockAllocator<U> &) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeBlockAllocator<U> &) const noexcept {
    return false;
  }
};

// Response bodies: one page of results can be megabytes.
using LargeText = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

}  // namespace zodbc
