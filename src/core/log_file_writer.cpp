// The log file's own writer thread and its bounded queue.
#include "core/log_file_writer.h"

#include <pthread.h>

#include <chrono>
#include <new>
#include <system_error>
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

// The process's writers, linked through nextWriter_, for the fork handlers.
LogFileWriter* firstWriter = nullptr;

}  // namespace

LogFileWriter::LogFileWriter(FailureReport report) : report_(std::move(report)) {
  // Death tests fork a process that has logged: its child must start threads of its own, and
  // must not find a lock held by a thread that did not come along.
  if (firstWriter == nullptr) ::pthread_atfork(lockAllBeforeFork, unlockAllAfterFork, forgetAllAfterFork);
  nextWriter_ = firstWriter;
  firstWriter = this;
}

void LogFileWriter::lockAllBeforeFork() {
  for (LogFileWriter* writer = firstWriter; writer != nullptr; writer = writer->nextWriter_) writer->lock_.lock();
}

void LogFileWriter::unlockAllAfterFork() {
  for (LogFileWriter* writer = firstWriter; writer != nullptr; writer = writer->nextWriter_) writer->lock_.unlock();
}

void LogFileWriter::forgetAllAfterFork() {
  for (LogFileWriter* writer = firstWriter; writer != nullptr; writer = writer->nextWriter_) {
    writer->forgetThreadAfterFork();
  }
}

void LogFileWriter::forgetThreadAfterFork() {
  // The parent's thread waits on these, and the child's copies still count it: a signal given
  // in the child could go to that waiter, who is not there. Made anew, without the destructor
  // that would wait for it.
  new (&queued_) std::condition_variable;
  new (&progress_) std::condition_variable;
  threadRunning_ = false;
  queue_.clear();
  queuedBytes_ = 0;
  busySince_.reset();
  finished_ = appended_;
  lock_.unlock();
}

bool LogFileWriter::start() {
  std::lock_guard guard(lock_);
  return threadRunning_ || startThread();
}

bool LogFileWriter::startThread() {
  try {
    // Detached and never joined: at the end of the process it may still sit in a write that the
    // kernel does not let go of.
    std::thread([this] { run(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  threadRunning_ = true;
  return true;
}

std::optional<WriteFailure> LogFileWriter::append(int fd, std::string path, std::string line, Deadline deadline) {
  std::unique_lock guard(lock_);
  if (stuckInAWrite()) return WriteFailure{"timed out", true};
  const bool roomy = progress_.wait_until(guard, deadline,
                                          [&] { return queue_.empty() || queuedBytes_ + line.size() <= kQueueBytes; });
  if (!roomy) return WriteFailure{"timed out", true};
  Pending next{fd, std::move(path), std::move(line), std::chrono::system_clock::now()};
  ++appended_;
  // The caller hears of a failure of a line written here itself, as of a refused one.
  if (!threadRunning_ && !startThread()) return write(std::move(next), guard, false);
  queuedBytes_ += next.line.size();
  queue_.push_back(std::move(next));
  queued_.notify_one();
  return std::nullopt;
}

bool LogFileWriter::stuckInAWrite() const {
  return busySince_ && std::chrono::steady_clock::now() - *busySince_ >= kWriteWait;
}

bool LogFileWriter::drain(Deadline deadline) {
  std::unique_lock guard(lock_);
  // A write that has not returned for the bound is not waited for again, as lines are not.
  if (stuckInAWrite()) return false;
  const std::size_t target = appended_;
  return progress_.wait_until(guard, deadline, [&] { return finished_ >= target; });
}

LogFileWriter::Unwritten LogFileWriter::unwritten() {
  std::lock_guard guard(lock_);
  Unwritten result{appended_ - finished_, {}};
  if (busySince_) {
    result.since = busyLineQueuedAt_;
  } else if (!queue_.empty()) {
    result.since = queue_.front().queuedAt;
  }
  return result;
}

std::optional<WriteFailure> LogFileWriter::write(Pending next, std::unique_lock<std::mutex>& guard, bool report) {
  busySince_ = std::chrono::steady_clock::now();
  busyLineQueuedAt_ = next.queuedAt;
  const bool endFirst = unfinishedFd_ == next.fd;
  guard.unlock();

  if (endFirst) next.line.insert(0, 1, '\n');
  std::optional<WriteFailure> failure = FileDescriptor::borrowed(next.fd).writeAll(next.line);
  if (failure && report) report_(next.path, *failure);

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
  return failure;
}

void LogFileWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    queued_.wait(guard, [&] { return !queue_.empty(); });
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= next.line.size();
    progress_.notify_all();
    write(std::move(next), guard, true);
  }
}

}  // namespace tvo::core
