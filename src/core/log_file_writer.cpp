// The log file's own writer thread and its bounded queue.
#include "core/log_file_writer.h"

#include <pthread.h>

#include <chrono>
#include <thread>
#include <utility>

namespace tvo::core {
namespace {

// How long the file may sit in one write before lines are refused instead of queued; the same
// bound as a line's wait for standard output.
constexpr auto kWriteWait = std::chrono::seconds(5);
// Room for bursts while the disk is slow; a stuck disk is caught by the time bound long before a
// minute's few lines could fill it. A longer line than this is still taken into an empty queue.
constexpr std::size_t kQueueBytes = 256 * 1024;

// The process's one writer, for the fork handlers: a fork's child has none of its threads.
LogFileWriter* forkedWriter = nullptr;

}  // namespace

LogFileWriter::LogFileWriter(FailureReport report) : report_(std::move(report)) {
  forkedWriter = this;
  // Death tests fork a process that has logged: its child must start a thread of its own, and
  // must not find the lock held by a thread that did not come along.
  ::pthread_atfork([] { forkedWriter->lock_.lock(); }, [] { forkedWriter->lock_.unlock(); },
                   [] { forkedWriter->forgetThreadAfterFork(); });
}

void LogFileWriter::forgetThreadAfterFork() {
  threadRunning_ = false;
  queue_.clear();
  queuedBytes_ = 0;
  busySince_.reset();
  finished_ = appended_;
  lock_.unlock();
}

void LogFileWriter::startThread() {
  threadRunning_ = true;
  // Detached and never joined: at the end of the process it may still sit in a write that the
  // kernel does not let go of.
  std::thread([this] { run(); }).detach();
}

std::optional<WriteFailure> LogFileWriter::append(int fd, std::string path, std::string line, Deadline deadline) {
  std::unique_lock guard(lock_);
  if (busySince_ && std::chrono::steady_clock::now() - *busySince_ >= kWriteWait) {
    return WriteFailure{"timed out", true};
  }
  const bool roomy = progress_.wait_until(guard, deadline,
                                          [&] { return queue_.empty() || queuedBytes_ + line.size() <= kQueueBytes; });
  if (!roomy) return WriteFailure{"timed out", true};
  if (!threadRunning_) startThread();
  queuedBytes_ += line.size();
  queue_.push_back(Pending{fd, std::move(path), std::move(line)});
  ++appended_;
  queued_.notify_one();
  return std::nullopt;
}

bool LogFileWriter::drain(Deadline deadline) {
  std::unique_lock guard(lock_);
  const std::size_t target = appended_;
  return progress_.wait_until(guard, deadline, [&] { return finished_ >= target; });
}

void LogFileWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    queued_.wait(guard, [&] { return !queue_.empty(); });
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= next.line.size();
    busySince_ = std::chrono::steady_clock::now();
    progress_.notify_all();
    const bool endFirst = unfinishedFd_ == next.fd;
    guard.unlock();

    if (endFirst) next.line.insert(0, 1, '\n');
    std::optional<WriteFailure> failure = FileDescriptor::borrowed(next.fd).writeAll(next.line);
    if (failure) report_(next.path, *failure);

    guard.lock();
    if (!failure) {
      unfinishedFd_ = -1;
    } else if (failure->written > (endFirst ? 1u : 0u)) {
      unfinishedFd_ = next.fd;
    } else if (endFirst && failure->written == 1) {
      // The line end went out and nothing of the line: nothing is left open.
      unfinishedFd_ = -1;
    }
    busySince_.reset();
    ++finished_;
    progress_.notify_all();
  }
}

}  // namespace tvo::core
