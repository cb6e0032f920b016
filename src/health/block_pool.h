// A pool of fixed-size blocks for the health server's per-connection memory.
#pragma once

#include <cstddef>

namespace tvo::health {

// Fixed-size blocks carved from 64 KiB slabs mapped from the system. A slab whose blocks are all
// free is unmapped (one is kept against churn), so the memory of a burst of connections goes
// back to the system when the burst has passed. From the common heap it could not: there it
// lies between small objects that live on (Asio keeps every socket's reactor state for reuse),
// so no whole page comes free and even malloc_trim cannot return it. Measured after 1000 slow
// clients and a 1 MiB head (the resilience test): sessions and buffers from the heap with a trim
// after the burst, 1930 kB more resident than before; from these pools, without a trim, 380 kB.
// Under AddressSanitizer every block comes from the heap instead, where the sanitizer fences
// each one; here an overflow would run into the next block unseen.
// Not thread-safe: one pool belongs to one I/O thread.
class BlockPool {
 public:
  explicit BlockPool(std::size_t blockSize);
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  std::size_t blockSize() const { return blockSize_; }
  void* allocate();
  void deallocate(void* block) noexcept;

 private:
  struct Slab;
  Slab* newSlab();
  void unlink(Slab* slab) noexcept;
  void release(Slab* slab) noexcept;

  std::size_t blockSize_;
  std::size_t stride_;
  std::size_t blocksPerSlab_;
  Slab* partial_ = nullptr;  // slabs with a free block
  Slab* spare_ = nullptr;
};

// A piece too large for any pool, in a mapping of its own that goes back to the system when
// the piece is given back (from the heap under AddressSanitizer, as the pools' blocks are).
void* allocateMapped(std::size_t bytes);
void deallocateMapped(void* block, std::size_t bytes) noexcept;

}  // namespace tvo::health
