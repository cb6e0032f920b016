// The logger: each line to both sinks in whole writes with a bounded wait, every refusal reported on stderr.
#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/bounded_write.h"
#include "core/format.h"

namespace tvo::core {
namespace {

constexpr std::array<std::string_view, 7> kLevelNames = {"PANIC", "FATAL", "ERROR", "WARNING",
                                                          "INFO",  "DEBUG", "TRACE"};

// How long one write may wait for its descriptor, and a fatal line for all of its writes.
constexpr auto kWriteWait = std::chrono::seconds(5);
constexpr auto kFatalWait = std::chrono::seconds(5);

// The descriptors a line goes to: the two sinks, then standard error for failure reports.
constexpr std::size_t kStandardError = 2;

struct Logger {
  // Timed, so that a fatal line need not wait longer than its deadline for another task's line.
  std::timed_mutex lock;
  std::array<LogSink, 2> sinks{LogSink{STDOUT_FILENO, "/dev/stdout"}, LogSink{-1, ""}};
  Level threshold = Level::Error;
  // A descriptor that let a write time out is not waited for again until it takes a write, so
  // a stuck journal costs one wait, not one per line. Descriptors on one file (standard output
  // and standard error on one pipe) share the first one's flag.
  std::array<std::atomic<bool>, 3> stalled{};
  std::array<std::size_t, 3> stallFlag{0, 1, 2};
};

Logger& logger() {
  // Never destroyed: a thread may still log while another one ends the process.
  static Logger* instance = new Logger;
  return *instance;
}

bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(logger().threshold); }

// "YYYY-MM-DD HH:MM:SS" in local time; the zone is the one read at start.
std::string localTimestamp() {
  // clock_gettime, not time(): time() reads a coarse clock that can still show the previous
  // second for some milliseconds after it has turned.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

// Each descriptor's flag: the first of the three that is on the same file.
std::array<std::size_t, 3> stallFlags(const std::array<int, 3>& fds) {
  std::array<std::size_t, 3> flags{0, 1, 2};
  std::array<struct stat, 3> files{};
  std::array<bool, 3> known{};
  for (std::size_t index = 0; index < fds.size(); ++index) {
    known[index] = fds[index] >= 0 && ::fstat(fds[index], &files[index]) == 0;
    for (std::size_t earlier = 0; earlier < index && known[index]; ++earlier) {
      if (known[earlier] && files[earlier].st_dev == files[index].st_dev && files[earlier].st_ino == files[index].st_ino) {
        flags[index] = flags[earlier];
        break;
      }
    }
  }
  return flags;
}

// Waits for the descriptor until the line's deadline, or for one write's wait when the line
// has none; not at all while the descriptor is stalled.
std::optional<WriteFailure> writeTo(std::size_t descriptor, int fd, std::string_view bytes,
                                    std::optional<Deadline> lineDeadline) {
  Logger& log = logger();
  std::atomic<bool>& stalled = log.stalled[log.stallFlag[descriptor]];
  const Deadline now = std::chrono::steady_clock::now();
  const Deadline deadline = stalled ? now : lineDeadline.value_or(now + kWriteWait);
  std::optional<WriteFailure> failure = writeBefore(fd, bytes, deadline);
  stalled = failure && failure->timedOut;
  return failure;
}

void reportWriteFailure(const LogSink& sink, const WriteFailure& failure, std::optional<Deadline> lineDeadline) {
  std::string message = "Failed to write to log, write " + sink.path + ": " + failure.reason + "\n";
  writeTo(kStandardError, STDERR_FILENO, message, lineDeadline);
}

std::string buildLine(Level level, std::string_view time, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 40);
  line.append("[").append(kLevelNames[static_cast<int>(level)]).append("]: ");
  line.append(time).append(" - ").append(message).append("\n");
  return line;
}

// Every sink gets the line, each in whole writes, whatever another sink did with it: a line that
// standard output refuses still reaches the log file. Each refusal is reported on standard error.
void fanOut(std::string_view line, std::optional<Deadline> lineDeadline) {
  Logger& log = logger();
  for (std::size_t index = 0; index < log.sinks.size(); ++index) {
    const LogSink& sink = log.sinks[index];
    if (sink.fd < 0) continue;
    if (std::optional<WriteFailure> failure = writeTo(index, sink.fd, line, lineDeadline)) {
      reportWriteFailure(sink, *failure, lineDeadline);
    }
  }
}

void writeLine(Level level, std::string_view message) {
  std::string time = localTimestamp();
  std::lock_guard guard(logger().lock);
  fanOut(buildLine(level, time, message), std::nullopt);
}

}  // namespace

void configureLog(LogSink first, LogSink second, Level threshold) {
  Logger& log = logger();
  log.stallFlag = stallFlags({first.fd, second.fd, STDERR_FILENO});
  for (std::atomic<bool>& stalled : log.stalled) stalled = false;
  log.sinks = {std::move(first), std::move(second)};
  log.threshold = threshold;
}

void logInfo(std::string_view message) {
  if (!enabled(Level::Info)) return;
  writeLine(Level::Info, message);
}

void logInfof(const char* format, ...) {
  if (!enabled(Level::Info)) return;
  std::va_list args;
  va_start(args, format);
  std::string message = formatTextV(format, args);
  va_end(args);
  writeLine(Level::Info, message);
}

void logFatal(const Error& error) {
  const Deadline deadline = std::chrono::steady_clock::now() + kFatalWait;
  std::string time = localTimestamp();
  // Another task's line may hold the lock while it waits for a stuck sink. Past the deadline
  // this line goes out without the lock: the process ends either way, and each sink still
  // gets whole writes. Taken, the lock is kept, so that no line follows the fatal one.
  static_cast<void>(logger().lock.try_lock_until(deadline));
  fanOut(buildLine(Level::Fatal, time, error.text), deadline);
  // _exit, not exit: other threads are still running, and static destructors or exit handlers
  // racing with them could crash and turn status 1 into something else.
  ::_exit(1);
}

}  // namespace tvo::core
