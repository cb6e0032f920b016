// Appends the log's lines to its file from a thread of its own, so that a disk that stops answering holds up no job.
#pragma once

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

  explicit LogFileWriter(FailureReport report);
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Queues the line for the file. Refused ("timed out") at once while the thread has been inside
  // one write for the bound or longer, and when the queue has no room before the deadline.
  std::optional<WriteFailure> append(int fd, std::string path, std::string line, Deadline deadline);

  // True once every line queued so far has been handed to the system; false at the deadline.
  bool drain(Deadline deadline);

 private:
  struct Pending {
    int fd;
    std::string path;
    std::string line;
  };

  void run();
  void startThread();
  void forgetThreadAfterFork();

  FailureReport report_;
  std::mutex lock_;
  std::condition_variable queued_;    // a line came, for the thread
  std::condition_variable progress_;  // room or an empty queue, for the callers
  std::deque<Pending> queue_;
  std::size_t queuedBytes_ = 0;
  // The line the thread is writing, and since when; empty while it waits for work.
  std::optional<Deadline> busySince_;
  std::size_t finished_ = 0;  // lines taken off the queue and written (or failed) so far
  std::size_t appended_ = 0;
  bool threadRunning_ = false;
  // A line that failed part-way leaves the file without a line end, which comes before the next.
  int unfinishedFd_ = -1;
};

}  // namespace tvo::core
