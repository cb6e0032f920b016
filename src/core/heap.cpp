// Hands freed heap memory back to the kernel after a burst, and runs work on a thread that gives back what it kept.
#include "core/heap.h"

#include <malloc.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace tvo::core {

void returnFreedMemory() noexcept { ::malloc_trim(0); }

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
