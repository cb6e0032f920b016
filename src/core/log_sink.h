// One destination of the log's lines: a descriptor that may stop taking them, waited for within one bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_write.h"
#include "core/log.h"

namespace tvo::core {

// A pipe, a socket or a terminal is written by the caller: poll tells when it takes bytes, so
// the wait for it can be bounded. A regular file always polls writable, and a write to a frozen
// or unreachable file system blocks in the kernel however the descriptor is set; such a sink
// hands its lines through a bounded queue to a thread of its own, and only that thread waits on
// the disk.
class LogSink : public std::enable_shared_from_this<LogSink> {
 public:
  enum class Writer { Caller, Thread };
  // Whether a failure the thread meets is reported: never for the lines that are themselves
  // failure reports, which have nowhere else to go.
  enum class Failures { Report, Ignore };
  // Told, from the sink's thread, about a line the thread could not write.
  using FailureReport = void (*)(const std::string& path, const WriteFailure& failure);

  // The lines taken and not yet written, and when the first of them was taken.
  struct Unwritten {
    std::size_t lines = 0;
    std::chrono::system_clock::time_point since{};
  };

  LogSink(LogDestination destination, Writer writer, FailureReport report);
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  const std::string& path() const { return destination_.path; }

  // Starts the thread of a sink written by one now rather than with its first line, so that a
  // process that can start no more threads later (a pids limit, its address space used up) still
  // has it; false when it cannot be started, and then every line tries again. The thread holds
  // the sink for the rest of the process: it may sit in a write the kernel does not let go of.
  bool start();

  // Writes the line, or hands it to the thread, before the line's deadline (the bound from now
  // when it has none). A sink whose write timed out is not waited for again until it takes a
  // write, so that a stuck journal costs one wait, not one per line; a thread that has sat in
  // one write for the bound refuses every line at once. Without its thread the line is written
  // here: a line unbounded beats a line lost.
  std::optional<WriteFailure> write(std::string line, std::optional<Deadline> lineDeadline, Failures failures);

  // True once every line taken so far has been handed to the system; false at the deadline, and
  // at once while the thread has been inside one write for the bound or longer.
  bool drain(Deadline deadline);

  Unwritten unwritten();

 private:
  struct Pending {
    std::string line;
    std::chrono::system_clock::time_point takenAt;
    Failures failures;
  };

  // Writes the bytes after the line end that a line cut short still owes, waiting for the
  // descriptor until the deadline (none: for as long as the write takes).
  std::optional<WriteFailure> writeHere(std::string_view line, std::optional<Deadline> deadline);
  // Writes one line taken from the queue (or never queued) with the lock released, then counts it;
  // its failure reported (the thread's), or only returned (a caller's).
  std::optional<WriteFailure> writeTaken(Pending next, std::unique_lock<std::mutex>& guard,
                                         std::optional<Deadline> deadline, bool report);
  // Inside one write for the bound or longer; with the lock held.
  bool stuckInAWrite() const;
  bool startThread();
  void run();

  const LogDestination destination_;
  const Writer writer_;
  const FailureReport report_;
  // Set when a write timed out, cleared when one does not.
  std::atomic<bool> stalled_{false};
  // A write that stopped part-way leaves its line open: a line end goes first next time.
  std::atomic<bool> unfinished_{false};

  // The thread's queue and what it is doing, under the lock.
  std::mutex lock_;
  std::condition_variable queued_;    // a line came, for the thread
  std::condition_variable progress_;  // room or an empty queue, for the callers
  std::deque<Pending> queue_;
  std::size_t queuedBytes_ = 0;
  // Since when the thread (or a caller without it) is in a write, and when that line was taken.
  std::optional<Deadline> busySince_;
  std::chrono::system_clock::time_point busyLineTakenAt_{};
  std::size_t taken_ = 0;
  std::size_t finished_ = 0;  // lines taken and written (or failed) so far
  bool threadRunning_ = false;
};

}  // namespace tvo::core
