// Slabs mapped and unmapped, blocks carved and linked through their first bytes, the heap under ASan.
#include "health/block_pool.h"

#include <sys/mman.h>

#include <new>

namespace tvo::health {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kSlabBytes = 64 * 1024;
constexpr std::size_t kAlign = alignof(std::max_align_t);

constexpr std::size_t roundUp(std::size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

void* mapBytes(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

}  // namespace

// Each block is preceded by a pointer to its slab, padded to keep the block aligned.
struct BlockPool::Slab {
  Slab* prev = nullptr;
  Slab* next = nullptr;
  void* free = nullptr;  // freed blocks, linked through their first bytes
  std::size_t used = 0;
  std::size_t carved = 0;  // blocks handed out at least once; the rest is untouched memory
};

namespace {
constexpr std::size_t kHeader = roundUp(sizeof(void*));
}  // namespace

BlockPool::BlockPool(std::size_t blockSize)
    : blockSize_(roundUp(blockSize < sizeof(void*) ? sizeof(void*) : blockSize)),
      stride_(kHeader + blockSize_),
      blocksPerSlab_((kSlabBytes - roundUp(sizeof(Slab))) / stride_) {
  if (blocksPerSlab_ == 0) throw std::bad_alloc();
}

BlockPool::~BlockPool() {
  // Every block has been given back by now, so every slab is the spare or unmapped.
  while (partial_ != nullptr) {
    Slab* slab = partial_;
    unlink(slab);
    ::munmap(slab, kSlabBytes);
  }
  if (spare_ != nullptr) ::munmap(spare_, kSlabBytes);
}

BlockPool::Slab* BlockPool::newSlab() { return new (mapBytes(kSlabBytes)) Slab; }

void BlockPool::unlink(Slab* slab) noexcept {
  if (slab->prev != nullptr) slab->prev->next = slab->next;
  if (slab->next != nullptr) slab->next->prev = slab->prev;
  if (partial_ == slab) partial_ = slab->next;
  slab->prev = slab->next = nullptr;
}

void* BlockPool::allocate() {
  if constexpr (kSanitized) return ::operator new(blockSize_);
  if (partial_ == nullptr) {
    partial_ = spare_ != nullptr ? spare_ : newSlab();
    spare_ = nullptr;
  }
  Slab* slab = partial_;
  char* block;
  if (slab->free != nullptr) {
    block = static_cast<char*>(slab->free);
    slab->free = *reinterpret_cast<void**>(block);
  } else {
    block = reinterpret_cast<char*>(slab) + roundUp(sizeof(Slab)) + slab->carved++ * stride_ + kHeader;
    *reinterpret_cast<Slab**>(block - kHeader) = slab;
  }
  if (++slab->used == blocksPerSlab_) unlink(slab);
  return block;
}

void BlockPool::deallocate(void* pointer) noexcept {
  if constexpr (kSanitized) return ::operator delete(pointer);
  char* block = static_cast<char*>(pointer);
  Slab* slab = *reinterpret_cast<Slab**>(block - kHeader);
  if (slab->used-- == blocksPerSlab_) {
    slab->next = partial_;
    if (partial_ != nullptr) partial_->prev = slab;
    partial_ = slab;
  }
  *reinterpret_cast<void**>(block) = slab->free;
  slab->free = block;
  if (slab->used == 0) release(slab);
}

void BlockPool::release(Slab* slab) noexcept {
  unlink(slab);
  if (spare_ == nullptr) {
    spare_ = new (slab) Slab;
  } else {
    ::munmap(slab, kSlabBytes);
  }
}

void* allocateMapped(std::size_t bytes) {
  if constexpr (kSanitized) return ::operator new(bytes);
  return mapBytes(bytes);
}

void deallocateMapped(void* block, std::size_t bytes) noexcept {
  if constexpr (kSanitized) return ::operator delete(block);
  ::munmap(block, bytes);
}

}  // namespace tvo::health
