// The health server's client memory: pieces never overlap, and a burst's memory goes back to the system.
#include "health/block_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "health/client_memory.h"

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
    ASSERT_TRUE(std::all_of(bytes, bytes + size, [&](unsigned char b) { return b == i % 251; })) << "block " << i;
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

#if !defined(__SANITIZE_ADDRESS__)
// Whether the page of an address is mapped at all.
bool mapped(const void* address) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char resident;
  return ::mincore(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) / page * page), 1, &resident) == 0;
}
#endif

TEST(ClientMemory, PiecesOfEverySizeStayApartAndABurstGoesBackToTheSystem) {
  ClientMemory memory;
  // Each size class at its edges, and pieces beyond the largest, with the class each belongs to
  // (0: a mapping of its own).
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 256},     {255, 256},   {256, 256},   {257, 1024},
                                                       {1024, 1024}, {1025, 4096}, {4096, 4096}, {16384, 16384},
                                                       {16385, 0},   {100000, 0}};
  struct Piece {
    void* block;
    std::size_t size;
    std::size_t sizeClass;
  };
  std::vector<Piece> pieces;
  // Enough of each for several slabs of every class.
  for (int round = 0; round < 200; ++round) {
    for (auto [size, sizeClass] : sizes) pieces.push_back({memory.allocate(size), size, sizeClass});
  }
  for (std::size_t i = 0; i < pieces.size(); ++i)
    std::memset(pieces[i].block, static_cast<int>(i % 251), pieces[i].size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto* bytes = static_cast<const unsigned char*>(pieces[i].block);
    ASSERT_TRUE(std::all_of(bytes, bytes + pieces[i].size, [&](unsigned char b) { return b == i % 251; }))
        << "piece " << i << " of " << pieces[i].size << " bytes";
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(pieces[i].block) % alignof(std::max_align_t), 0u);
  }
  for (const Piece& piece : pieces) memory.deallocate(piece.block, piece.size);
#if !defined(__SANITIZE_ADDRESS__)
  // All given back: of each class one slab at most stays mapped, against churn; a piece of its
  // own mapping none.
  std::map<std::size_t, std::size_t> stillMapped;
  for (const Piece& piece : pieces) stillMapped[piece.sizeClass] += mapped(piece.block);
  for (auto [sizeClass, count] : stillMapped) {
    EXPECT_LE(count, sizeClass == 0 ? 0 : 64 * 1024 / sizeClass) << "class " << sizeClass;
  }
#endif
}

}  // namespace
}  // namespace tvo::health
