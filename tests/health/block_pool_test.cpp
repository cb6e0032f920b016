// The health server's block pool: blocks never overlap, whatever the order they are taken and given back.
#include "health/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tvo::health {
namespace {

// Fills every block with its own byte, so blocks that overlap (or a slab header that a block
// overwrites) show as a changed pattern.
void fill(const std::vector<void*>& blocks, std::size_t size) {
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i] != nullptr) std::memset(blocks[i], static_cast<int>(i % 251), size);
}

void expectIntact(const std::vector<void*>& blocks, std::size_t size) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] == nullptr) continue;
    const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
    ASSERT_TRUE(std::all_of(bytes, bytes + size, [&](unsigned char b) { return b == i % 251; }))
        << "block " << i;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % alignof(std::max_align_t), 0u);
  }
}

TEST(BlockPool, BlocksStayApartThroughAnyOrderOfUse) {
  for (std::size_t size : {1u, 200u, 1024u, 5000u}) {
    SCOPED_TRACE(size);
    BlockPool pool(size);
    // Enough for several slabs; freed in an interleaved order that empties some slabs, leaves
    // others partly used, and then refills them.
    std::vector<void*> blocks(4 * 64 * 1024 / pool.blockSize() + 7);
    for (void*& block : blocks) block = pool.allocate();
    fill(blocks, size);
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
      pool.deallocate(blocks[i]);
      blocks[i] = nullptr;
    }
    expectIntact(blocks, size);
    for (std::size_t i = 1; i < blocks.size() / 2; i += 2) {
      pool.deallocate(blocks[i]);
      blocks[i] = nullptr;
    }
    for (void*& block : blocks)
      if (block == nullptr) block = pool.allocate();
    fill(blocks, size);
    expectIntact(blocks, size);
    for (void* block : blocks) pool.deallocate(block);
  }
}

}  // namespace
}  // namespace tvo::health
