#pragma once
// An allocator that takes large blocks straight from the kernel (mmap) instead of the heap.
// The C library's allocator serves blocks of a size it has seen freed before from its heap,
// which keeps their memory after they are freed: for the texts and cell tables of large result
// pages, allocated and freed page after page, that would leave megabytes resident that no page
// uses. A freed large block is kept for the next page instead of being unmapped (a fresh
// mapping costs a page fault per 4 kB touched again), but only a few: see large_block.cpp.
// Small blocks go through operator new as usual.

#include <cstddef>
#include <new>
#include <string>

namespace zodbc {

constexpr std::size_t kLargeBlockBytes = 1024 * 1024;

// At least `bytes` (>= kLargeBlockBytes) of mapped memory; throws std::bad_alloc.
void *acquire_large_block(std::size_t bytes);
// A block from acquire_large_block, kept for reuse or unmapped.
void release_large_block(void *block) noexcept;
// Unmaps every block kept for reuse (memory measurements, tests).
void drop_spare_large_blocks() noexcept;

template <typename T>
class LargeBlockAllocator {
 public:
  using value_type = T;

  LargeBlockAllocator() noexcept = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U> &) noexcept {}

  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockBytes) return static_cast<T *>(::operator new(bytes));
    return static_cast<T *>(acquire_large_block(bytes));
  }

  void deallocate(T *p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlockBytes)
      ::operator delete(p);
    else
      release_large_block(p);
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
