// Large blocks: a freed block serves the next request it is large enough for (no fresh
// mapping per page), every block holds all the bytes asked for, and only a few freed blocks
// are kept.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/large_block_allocator.h"

using namespace zodbc;

namespace {

constexpr std::size_t kMB = 1024 * 1024;

// Writes every byte of the block and checks it reads back: a block shorter than asked for
// faults or reads another block's bytes.
void fill_and_check(void *block, std::size_t bytes, unsigned char seed) {
  auto *p = static_cast<unsigned char *>(block);
  for (std::size_t i = 0; i < bytes; i += 4096) p[i] = static_cast<unsigned char>(seed + i);
  p[bytes - 1] = seed;
  for (std::size_t i = 0; i < bytes; i += 4096)
    ASSERT_EQ(p[i], static_cast<unsigned char>(seed + i)) << i;
  ASSERT_EQ(p[bytes - 1], seed);
}

TEST(LargeBlock, FreedBlocksServeTheNextPagesAndOnlyAFewAreKept) {
  drop_spare_large_blocks();
  void *text = acquire_large_block(3 * kMB);
  void *cells = acquire_large_block(6 * kMB);
  fill_and_check(text, 3 * kMB, 1);
  fill_and_check(cells, 6 * kMB, 2);
  release_large_block(text);
  release_large_block(cells);

  // The next page, a little larger, gets the same two blocks back.
  void *text2 = acquire_large_block(3 * kMB + 100000);
  void *cells2 = acquire_large_block(6 * kMB + 200000);
  EXPECT_EQ(text2, text);
  EXPECT_EQ(cells2, cells);
  fill_and_check(text2, 3 * kMB + 100000, 3);
  fill_and_check(cells2, 6 * kMB + 200000, 4);

  // A request larger than any kept block is a new block; the kept ones stay for later.
  release_large_block(text2);
  void *big = acquire_large_block(20 * kMB);
  EXPECT_NE(big, text2);  // text2 is still kept, so the new block is another
  fill_and_check(big, 20 * kMB, 5);
  EXPECT_EQ(acquire_large_block(2 * kMB), text2);

  // Three freed blocks: the smallest goes, the two largest are kept.
  release_large_block(text2);
  release_large_block(cells2);
  release_large_block(big);
  std::vector<void *> again = {acquire_large_block(15 * kMB), acquire_large_block(5 * kMB)};
  EXPECT_EQ(again[0], big);
  EXPECT_EQ(again[1], cells2);
  // The smallest was unmapped: nothing kept is left for a third request.
  void *fresh = acquire_large_block(2 * kMB);
  fill_and_check(fresh, 2 * kMB, 6);
  for (void *p : again) release_large_block(p);
  release_large_block(fresh);
  drop_spare_large_blocks();
}

TEST(LargeBlock, ContainersOfLargeBlocksKeepTheirContent) {
  drop_spare_large_blocks();
  for (int round = 0; round < 3; ++round) {
    LargeText text(2 * kMB + static_cast<std::size_t>(round) * 300000, 'a');
    text.append("tail");
    std::vector<int, LargeBlockAllocator<int>> numbers;
    for (int i = 0; i < 600000; ++i) numbers.push_back(i * 3 + round);  // grows through blocks
    EXPECT_EQ(text.compare(text.size() - 4, 4, "tail"), 0);
    EXPECT_EQ(text[2 * kMB - 1], 'a');
    for (int i : {0, 1, 300000, 599999})
      EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i * 3 + round);
  }
  drop_spare_large_blocks();
}

}  // namespace
