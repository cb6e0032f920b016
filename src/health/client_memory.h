// The memory that health clients make the listener hold, kept out of the heap the jobs share.
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>

#include "health/block_pool.h"

namespace tvo::health {

// Everything a connection holds for as long as it lasts (read buffer, request head, an answer
// built for it) comes from here: pools of a few block sizes, and a mapping of its own for a
// piece larger than the largest block. A burst of clients thus leaves nothing behind in the
// common heap, and its memory goes back to the system as its connections end, without the
// listener ever having to trim the heap (a walk of every arena under its lock, which the jobs'
// allocations would wait for, as often as a client cared to cause it).
// Not thread-safe: it belongs to the one I/O thread.
class ClientMemory final : public std::pmr::memory_resource {
 public:
  ClientMemory();

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) noexcept override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  BlockPool* poolFor(std::size_t bytes, std::size_t alignment) noexcept;

  // 256: a short answer or Location; 1 KiB: the read buffer and most heads; then long heads.
  std::array<BlockPool, 4> pools_;
};

}  // namespace tvo::health
