// Ends the process on a fault: message and call chain on standard error within a bounded wait, status 2.
#include "core/panic.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "core/bounded_write.h"
#include "core/log.h"

namespace tvo::core {
namespace {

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
  // A standard error that is not drained (a stuck journal) must not keep the process from
  // ending: the report gets the log's bound, all of it together.
  const Deadline deadline = std::chrono::steady_clock::now() + kLogWait;
  std::string report = "panic: ";
  report.append(message).append("\n\ncall chain, innermost first:\n");
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // Skip this function's own frame.
  if (char** symbols = ::backtrace_symbols(frames + 1, count - 1)) {
    for (int index = 0; index < count - 1; ++index) report.append(symbols[index]).append("\n");
    std::free(symbols);
  }
  writeBefore(STDERR_FILENO, report, deadline);
  // The lines still queued for the log get what is left of the time, and are counted if lost.
  finishLog(deadline);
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
