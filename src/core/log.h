// The agent's log: levelled lines to standard output and the log file, and the one way an error ends it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace tvo::core {

enum class Level : int { Fatal = 0, Error = 1, Info = 2, Debug = 3 };

// How long the log waits for a sink that takes nothing: one line's write, a fatal line's writes
// all together, a panic's report.
inline constexpr std::chrono::seconds kLogWait{5};

// Where the log writes: a descriptor (none when negative) and the name write-failure reports
// give it.
struct LogDestination {
  int fd;
  std::string path;
};

// Set once by start-up, before any line is written and before any other thread exists. The
// writer threads of the log file, and of a standard output or error that is a regular file,
// start here.
void configureLog(LogDestination standardOutput, LogDestination file, Level threshold);

void logInfo(std::string_view message);
void logInfof(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits until every line so far has been handed to the system call of each sink that has a
// writer thread; false when the deadline came first (a disk does not answer).
bool waitForLogFile(std::chrono::steady_clock::time_point deadline);

// For a process about to end: gives the writer threads until the deadline, then reports on
// standard error, in one line per sink, how many lines it never got and since when.
void finishLog(std::chrono::steady_clock::time_point deadline);

// Writes the error's text as a fatal line to standard output (standard error when standard output
// does not take it), gives each sink at most kLogWait for it, reports the lines a sink never got, and
// ends the process with status 1. Never throws.
[[noreturn]] void logFatal(const Error& error);

// The agent's one way of handling an error: stop with it.
template <class T>
  requires(!std::is_void_v<T>)
T orFatal(Result<T>&& result) {
  if (!result) logFatal(result.error());
  return std::move(result).value();
}

inline void orFatal(const Status& status) {
  if (!status) logFatal(status.error());
}

}  // namespace tvo::core
