// One destination of the log's lines, written by its caller or by a thread of its own.
#include "core/log_sink.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tvo::core {
namespace {

// Room for bursts while the disk is slow; a stuck disk is caught by the time bound long before a
// minute's few lines could fill it. A longer line than this is still taken into an empty queue.
constexpr std::size_t kQueueBytes = 256 * 1024;

}  // namespace

LogSink::LogSink(LogDestination destination, Writer writer, FailureReport report)
    : destination_(std::move(destination)), writer_(writer), report_(report) {}

bool LogSink::start() {
  if (writer_ == Writer::Caller) return true;
  std::lock_guard guard(lock_);
  return threadRunning_ || startThread();
}

bool LogSink::startThread() {
  try {
    // Detached and never joined: at the end of the process it may still sit in a write that the
    // kernel does not let go of.
    std::thread([sink = shared_from_this()] { sink->run(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  threadRunning_ = true;
  return true;
}

std::optional<WriteFailure> LogSink::write(std::string line, std::optional<Deadline> lineDeadline, Failures failures) {
  const Deadline now = std::chrono::steady_clock::now();
  const Deadline deadline = stalled_ ? now : lineDeadline.value_or(now + kLogWait);
  if (writer_ == Writer::Caller) return writeHere(line, deadline);

  std::unique_lock guard(lock_);
  if (stuckInAWrite()) return WriteFailure{"timed out", true};
  const bool roomy = progress_.wait_until(guard, deadline,
                                          [&] { return queue_.empty() || queuedBytes_ + line.size() <= kQueueBytes; });
  if (!roomy) return WriteFailure{"timed out", true};
  Pending next{std::move(line), std::chrono::system_clock::now(), failures};
  ++taken_;
  // The caller hears of a failure of a line written here itself, as of a refused one.
  if (!threadRunning_ && !startThread()) return writeTaken(std::move(next), guard, deadline, false);
  queuedBytes_ += next.line.size();
  queue_.push_back(std::move(next));
  queued_.notify_one();
  return std::nullopt;
}

std::optional<WriteFailure> LogSink::writeHere(std::string_view line, std::optional<Deadline> deadline) {
  const bool endFirst = unfinished_;
  std::string ended;
  if (endFirst) line = ended.append("\n").append(line);
  // Without a deadline the write is a thread's own: a regular file takes the line in one write.
  std::optional<WriteFailure> failure = deadline ? writeBefore(destination_.fd, line, *deadline)
                                                 : FileDescriptor::borrowed(destination_.fd).writeAll(line);
  stalled_ = failure && failure->timedOut;
  if (!failure) {
    unfinished_ = false;
  } else if (failure->written > (endFirst ? 1u : 0u)) {
    unfinished_ = true;
  } else if (endFirst && failure->written == 1) {
    // The line end went out and nothing of the line: nothing is left open.
    unfinished_ = false;
  }
  return failure;
}

std::optional<WriteFailure> LogSink::writeTaken(Pending next, std::unique_lock<std::mutex>& guard,
                                                std::optional<Deadline> deadline, bool report) {
  busySince_ = std::chrono::steady_clock::now();
  busyLineTakenAt_ = next.takenAt;
  guard.unlock();
  std::optional<WriteFailure> failure = writeHere(next.line, deadline);
  // Reported before the line counts as done, so that a drained sink has had its reports made.
  if (failure && report && next.failures == Failures::Report) report_(destination_.path, *failure);
  guard.lock();
  busySince_.reset();
  ++finished_;
  progress_.notify_all();
  return failure;
}

bool LogSink::stuckInAWrite() const { return busySince_ && std::chrono::steady_clock::now() - *busySince_ >= kLogWait; }

bool LogSink::drain(Deadline deadline) {
  std::unique_lock guard(lock_);
  // A write that has not returned for the bound is not waited for again, as lines are not.
  if (stuckInAWrite()) return false;
  const std::size_t target = taken_;
  return progress_.wait_until(guard, deadline, [&] { return finished_ >= target; });
}

LogSink::Unwritten LogSink::unwritten() {
  std::lock_guard guard(lock_);
  Unwritten result{taken_ - finished_, {}};
  if (busySince_) {
    result.since = busyLineTakenAt_;
  } else if (!queue_.empty()) {
    result.since = queue_.front().takenAt;
  }
  return result;
}

void LogSink::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    queued_.wait(guard, [&] { return !queue_.empty(); });
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= next.line.size();
    progress_.notify_all();
    writeTaken(std::move(next), guard, std::nullopt, true);
  }
}

}  // namespace tvo::core
