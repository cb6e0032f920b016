// A pool of fixed-size blocks for the health server's per-connection memory.
#pragma once

#include <cstddef>
#include <memory>

namespace tvo::health {

// Fixed-size blocks carved from 64 KiB slabs mapped from the system. A slab whose blocks are all
// free is unmapped (one is kept against churn), so the memory of a burst of connections goes
// back to the system when the burst has passed. From the common heap it could not: there it
// lies between small objects that live on (Asio keeps every socket's reactor state for reuse),
// so no whole page comes free and even malloc_trim cannot return it. Measured after 1000 slow
// clients and a 1 MiB head (the resilience test): sessions and buffers from the heap with a trim
// after the burst, 1930 kB more resident than before; from this pool, 340 kB (420 kB without
// the trim, which still returns the heap's share: long heads, answers built per request).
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

// Allocator for a buffer: pieces up to the pool's block size come from the pool, larger ones
// (a rare long request head) from the heap.
template <class T>
class PoolAllocator {
 public:
  using value_type = T;
  explicit PoolAllocator(BlockPool& pool) noexcept : pool_(&pool) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) noexcept : pool_(other.pool()) {}

  T* allocate(std::size_t count) {
    if (count * sizeof(T) <= pool_->blockSize()) return static_cast<T*>(pool_->allocate());
    return std::allocator<T>().allocate(count);
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    if (count * sizeof(T) <= pool_->blockSize()) return pool_->deallocate(pointer);
    std::allocator<T>().deallocate(pointer, count);
  }
  BlockPool* pool() const noexcept { return pool_; }
  friend bool operator==(const PoolAllocator& a, const PoolAllocator& b) { return a.pool_ == b.pool_; }

 private:
  BlockPool* pool_;
};

}  // namespace tvo::health
