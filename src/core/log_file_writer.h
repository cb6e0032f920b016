// Appends the log's lines to a file from a thread of its own, so that a disk that stops answering holds up no job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/bounded_write.h"

namespace tvo::core {

// A regular file always polls writable, so a bounded write cannot bound it: a write to a frozen
// or unreachable file system blocks in the kernel however the descriptor is set. The lines go
// through a bounded queue to one writer thread instead, and only that thread waits on the disk.
class LogFileWriter {
 public:
  // Told about every line the thread could not write (the system's reason), from that thread.
  using FailureReport = std::function<void(const std::string& path, const WriteFailure& failure)>;

  // The lines queued and not yet written, and when the first of them was queued.
  struct Unwritten {
    std::size_t lines = 0;
    std::chrono::system_clock::time_point since{};
  };

  explicit LogFileWriter(FailureReport report);
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Starts the thread now rather than with the first line, so that a process that can start no
  // more threads later (a pids limit, its address space used up) still has it; false when it
  // cannot be started, and then every line tries again.
  bool start();

  // Queues the line for the file. Refused ("timed out") at once while the thread has been inside
  // one write for the bound or longer, and when the queue has no room before the deadline.
  // Without a thread the line is written here and now: a line unbounded beats a line lost.
  std::optional<WriteFailure> append(int fd, std::string path, std::string line, Deadline deadline);

  // True once every line queued so far has been handed to the system; false at the deadline, and
  // at once while the thread has been inside one write for the bound or longer.
  bool drain(Deadline deadline);

  Unwritten unwritten();

 private:
  struct Pending {
    int fd;
    std::string path;
    std::string line;
    std::chrono::system_clock::time_point queuedAt;
  };

  void run();
  // Inside one write for the bound or longer; with the lock held.
  bool stuckInAWrite() const;
  // Writes one line taken off the queue (or never queued) with the lock released, then counts it;
  // its failure reported, or only returned.
  std::optional<WriteFailure> write(Pending next, std::unique_lock<std::mutex>& guard, bool report);
  bool startThread();
  void forgetThreadAfterFork();
  static void lockAllBeforeFork();
  static void unlockAllAfterFork();
  static void forgetAllAfterFork();

  FailureReport report_;
  std::mutex lock_;
  std::condition_variable queued_;    // a line came, for the thread
  std::condition_variable progress_;  // room or an empty queue, for the callers
  std::deque<Pending> queue_;
  std::size_t queuedBytes_ = 0;
  // The line the thread is writing, since when, and when it was queued; empty while it waits.
  std::optional<Deadline> busySince_;
  std::chrono::system_clock::time_point busyLineQueuedAt_{};
  std::size_t finished_ = 0;  // lines taken off the queue and written (or failed) so far
  std::size_t appended_ = 0;
  bool threadRunning_ = false;
  // A line that failed part-way leaves the file without a line end, which comes before the next.
  int unfinishedFd_ = -1;
  // The process's writers, for the fork handlers: a fork's child has none of their threads.
  LogFileWriter* nextWriter_ = nullptr;
};

}  // namespace tvo::core
