// Hands freed heap memory back to the kernel after a burst, and runs work on a thread that gives back what it kept.
#include "core/heap.h"

#include <malloc.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace tvo::core {

// A sanitizer's allocator serves malloc in its builds and glibc's is never set up: its trim would
// set it up on first use, racing when several threads trim at once, and hand back nothing of ours.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TVO_SANITIZER_ALLOCATOR 1
#endif
#endif

void returnFreedMemory() noexcept {
#ifndef TVO_SANITIZER_ALLOCATOR
  ::malloc_trim(0);
#endif
}

Status runThenReturnMemory(const std::function<Status()>& work) {
  std::optional<Status> outcome;
  std::exception_ptr fault;
  try {
    std::thread([&] {
      try {
        outcome = work();
      } catch (...) {
        fault = std::current_exception();
      }
    }).join();
  } catch (const std::system_error&) {
    // No thread to be had (a thread limit reached): the work is done all the same.
    return work();
  }
  returnFreedMemory();
  if (fault) std::rethrow_exception(fault);
  return *std::move(outcome);
}

}  // namespace tvo::core
