// Health clients' memory: pooled by size class, the largest pieces mapped one by one.
#include "health/client_memory.h"

#include <unistd.h>

namespace tvo::health {

// Sizes must stay in ascending order, because poolFor takes the first pool that fits.
ClientMemory::ClientMemory() : pools_{BlockPool(256), BlockPool(1024), BlockPool(4096), BlockPool(16384)} {}

// Picks the smallest block that holds the piece: 300 bytes go to the 1024 pool, while 16385 fit
// none and give null, which means a mapping of its own.
BlockPool* ClientMemory::poolFor(std::size_t bytes, std::size_t alignment) noexcept {
  if (alignment > alignof(std::max_align_t)) return nullptr;
  for (BlockPool& pool : pools_) {
    if (bytes <= pool.blockSize()) return &pool;
  }
  return nullptr;
}

namespace {

std::size_t wholePages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up: with 4096-byte pages, 16385 becomes 20480.
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* ClientMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (BlockPool* pool = poolFor(bytes, alignment)) return pool->allocate();
  return allocateMapped(wholePages(bytes));
}

void ClientMemory::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) noexcept {
  // Nothing records where a block came from; the choice is worked out again, so bytes and
  // alignment must equal those given to do_allocate.
  if (BlockPool* pool = poolFor(bytes, alignment)) return pool->deallocate(block);
  deallocateMapped(block, wholePages(bytes));
}

}  // namespace tvo::health
