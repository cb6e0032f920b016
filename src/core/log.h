// The agent's log: levelled lines to standard output and the log file, and the one way an error ends it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace tvo::core {

enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// One destination of the fan-out. The path only names the sink in write-failure reports.
struct LogSink {
  int fd;
  std::string path;
};

// Set once by start-up, before any line is written and before any other thread exists. The log
// file's writer thread starts with the first line for the file.
void configureLog(LogSink first, LogSink second, Level threshold);

void logInfo(std::string_view message);
void logInfof(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits until every line so far has been handed to the log file's system call; false when the
// deadline came first (the file's disk does not answer).
bool waitForLogFile(std::chrono::steady_clock::time_point deadline);

// Writes the error's text as a fatal line to standard output (standard error when standard output
// refuses it), gives the log file at most 5 s for it, and ends the process with status 1.
[[noreturn]] void logFatal(const Error& error);

// The agent's one way of handling an error: stop with it.
template <class T>
requires(!std::is_void_v<T>) T orFatal(Result<T>&& result) {
  if (!result) logFatal(result.error());
  return std::move(result).value();
}

inline void orFatal(const Status& status) {
  if (!status) logFatal(status.error());
}

}  // namespace tvo::core
