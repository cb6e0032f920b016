#include "core/panic.h"

#include <execinfo.h>
#include <unistd.h>

#include <exception>
#include <string>

namespace tvo::core {
namespace {

void writeAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void onTerminate() {
  if (std::current_exception()) {
    try {
      throw;
    } catch (...) {
      panic(currentFaultMessage());
    }
  }
  panic("terminate called without an active fault");
}

}  // namespace

void panic(std::string_view message) {
  std::string head = "panic: ";
  head.append(message).append("\n\ncall chain, innermost first:\n");
  writeAll(head);
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // Skip this function's own frame.
  ::backtrace_symbols_fd(frames + 1, count - 1, STDERR_FILENO);
  // _exit, not exit: other tasks keep running, and exit handlers racing with them could turn
  // status 2 into a crash.
  ::_exit(2);
}

void installFaultHandler() { std::set_terminate(onTerminate); }

std::string_view currentFaultMessage() {
  try {
    throw;
  } catch (const std::exception& fault) {
    return fault.what();
  } catch (...) {
    return "unknown fault";
  }
}

}  // namespace tvo::core
