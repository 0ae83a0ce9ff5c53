// Large blocks: each mapping starts with a header that records its length, so that a block
// can be kept and later handed out for any request it is large enough for.
//
// Kept for reuse: at most kSpareBlocks freed blocks (a page's text and its cell table, the
// blocks a statement reading page after page frees and asks for again), the largest ones
// freed. A mapping is a sixteenth larger than asked for, so that the next page of a result,
// a little larger than the last one, still fits the block that page leaves.

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

#include "util/large_block_allocator.h"

namespace zodbc {

namespace {

constexpr std::size_t kHeader = 64;  // keeps the block's data 64-byte aligned
constexpr std::size_t kMapUnit = 64 * 1024;
constexpr int kSpareBlocks = 2;

struct Spare {
  std::mutex mutex;
  void *blocks[kSpareBlocks] = {};
  std::size_t lengths[kSpareBlocks] = {};
};

Spare &spare() {
  static Spare *s = new Spare;  // never destroyed: blocks may be released at exit
  return *s;
}

void unmap(void *mapping, std::size_t length) noexcept {
  munmap(mapping, length);
}

}  // namespace

void *acquire_large_block(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t needed = bytes + kHeader;
  void *mapping = nullptr;
  {
    Spare &s = spare();
    std::lock_guard<std::mutex> lock(s.mutex);
    int best = -1;
    for (int i = 0; i < kSpareBlocks; ++i) {
      if (s.blocks[i] != nullptr && s.lengths[i] >= needed &&
          (best < 0 || s.lengths[i] < s.lengths[best]))
        best = i;
    }
    if (best >= 0) {
      mapping = s.blocks[best];
      s.blocks[best] = nullptr;
    }
  }
  if (mapping == nullptr) {
    const std::size_t slack = needed / 16;
    const std::size_t length = (needed + slack + kMapUnit - 1) / kMapUnit * kMapUnit;
    mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    *static_cast<std::size_t *>(mapping) = length;
  }
  return static_cast<char *>(mapping) + kHeader;
}

void release_large_block(void *block) noexcept {
  if (block == nullptr) return;
  void *mapping = static_cast<char *>(block) - kHeader;
  const std::size_t length = *static_cast<std::size_t *>(mapping);
  Spare &s = spare();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Keep the larger blocks: a free slot, else the place of the smallest one kept.
  int slot = -1;
  for (int i = 0; i < kSpareBlocks; ++i) {
    if (s.blocks[i] == nullptr) {
      slot = i;
      break;
    }
    if (s.lengths[i] < length && (slot < 0 || s.lengths[i] < s.lengths[slot])) slot = i;
  }
  if (slot < 0) {
    unmap(mapping, length);
    return;
  }
  if (s.blocks[slot] != nullptr) unmap(s.blocks[slot], s.lengths[slot]);
  s.blocks[slot] = mapping;
  s.lengths[slot] = length;
}

void drop_spare_large_blocks() noexcept {
  Spare &s = spare();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kSpareBlocks; ++i) {
    if (s.blocks[i] == nullptr) continue;
    unmap(s.blocks[i], s.lengths[i]);
    s.blocks[i] = nullptr;
  }
}

}  // namespace zodbc
