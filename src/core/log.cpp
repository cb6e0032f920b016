// The logger: each line to standard output with a bounded wait and to the file through its writer, every refusal
// reported on stderr.
#include "core/log.h"

#include <sys/resource.h>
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
#include "core/clock.h"
#include "core/format.h"
#include "core/log_file_writer.h"

namespace tvo::core {
namespace {

constexpr std::array<std::string_view, 7> kLevelNames = {"PANIC", "FATAL", "ERROR", "WARNING",
                                                         "INFO",  "DEBUG", "TRACE"};

// How long one write may wait for its descriptor, and a fatal line for all of its writes.
constexpr auto kWriteWait = std::chrono::seconds(5);
constexpr auto kFatalWait = std::chrono::seconds(5);

// The descriptors written here directly: standard output, then standard error for failure
// reports. The log file is written by its own thread.
constexpr std::size_t kStandardOutput = 0;
constexpr std::size_t kStandardError = 1;

void reportWriteFailure(const std::string& path, const WriteFailure& failure, std::optional<Deadline> lineDeadline);

struct Logger {
  // Timed, so that a fatal line need not wait longer than its deadline for another task's line.
  std::timed_mutex lock;
  LogSink out{STDOUT_FILENO, "/dev/stdout"};
  LogSink file{-1, ""};
  Level threshold = Level::Error;
  LogFileWriter fileWriter{
      [](const std::string& path, const WriteFailure& failure) { reportWriteFailure(path, failure, std::nullopt); }};
  // A descriptor that let a write time out is not waited for again until it takes a write, so
  // a stuck journal costs one wait, not one per line. Standard error on the same file as
  // standard output shares its flags.
  std::array<std::atomic<bool>, 2> stalled{};
  // A write that timed out part-way leaves its line open: a line end goes first next time.
  std::array<std::atomic<bool>, 2> unfinished{};
  std::array<std::size_t, 2> flag{kStandardOutput, kStandardError};
  // Set by the first fatal line: the process is ending, and a second one would only repeat it.
  std::atomic<bool> ending{false};
};

Logger& logger() {
  // Never destroyed: a thread may still log while another one ends the process.
  static Logger* instance = new Logger;
  return *instance;
}

bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(logger().threshold); }

// "YYYY-MM-DD HH:MM:SS" in local time; the zone is the one read at start.
std::string localTimestamp() {
  // The precise wall clock, not time(): time() reads a coarse clock that can still show the
  // previous second for some milliseconds after it has turned.
  const std::time_t now = systemClock().wallSeconds();
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

bool sameFile(int first, int second) {
  struct stat one {};
  struct stat other {};
  return first >= 0 && second >= 0 && ::fstat(first, &one) == 0 && ::fstat(second, &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Waits for the descriptor until the line's deadline, or for one write's wait when the line
// has none; not at all while the descriptor is stalled.
std::optional<WriteFailure> writeTo(std::size_t descriptor, int fd, std::string_view bytes,
                                    std::optional<Deadline> lineDeadline) {
  Logger& log = logger();
  std::atomic<bool>& stalled = log.stalled[log.flag[descriptor]];
  std::atomic<bool>& unfinished = log.unfinished[log.flag[descriptor]];
  const Deadline now = std::chrono::steady_clock::now();
  const Deadline deadline = stalled ? now : lineDeadline.value_or(now + kWriteWait);
  const bool endFirst = unfinished;
  std::string ended;
  if (endFirst) bytes = ended.append("\n").append(bytes);
  std::optional<WriteFailure> failure = writeBefore(fd, bytes, deadline);
  stalled = failure && failure->timedOut;
  if (!failure) {
    unfinished = false;
  } else if (failure->written > (endFirst ? 1u : 0u)) {
    unfinished = true;
  } else if (endFirst && failure->written == 1) {
    // The line end went out and nothing of the line: nothing is left open.
    unfinished = false;
  }
  return failure;
}

void reportWriteFailure(const std::string& path, const WriteFailure& failure, std::optional<Deadline> lineDeadline) {
  std::string message = "Failed to write to log, write " + path + ": " + failure.reason + "\n";
  writeTo(kStandardError, STDERR_FILENO, message, lineDeadline);
}

std::string buildLine(Level level, std::string_view time, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 40);
  line.append("[").append(kLevelNames[static_cast<int>(level)]).append("]: ");
  line.append(time).append(" - ").append(message).append("\n");
  return line;
}

// Standard output in whole writes with a bounded wait; false when it refused the line, which is
// reported on standard error.
bool writeToStandardOutput(std::string_view line, std::optional<Deadline> lineDeadline) {
  const LogSink& out = logger().out;
  if (out.fd < 0) return true;
  std::optional<WriteFailure> failure = writeTo(kStandardOutput, out.fd, line, lineDeadline);
  if (failure) reportWriteFailure(out.path, *failure, lineDeadline);
  return !failure;
}

// The file's line is queued for its writer, whatever standard output did with it.
void queueForFile(std::string line) {
  const LogSink& file = logger().file;
  if (file.fd < 0) return;
  const Deadline deadline = std::chrono::steady_clock::now() + kWriteWait;
  if (std::optional<WriteFailure> failure = logger().fileWriter.append(file.fd, file.path, std::move(line), deadline)) {
    reportWriteFailure(file.path, *failure, std::nullopt);
  }
}

void writeLine(Level level, std::string_view message) {
  std::string time = localTimestamp();
  std::lock_guard guard(logger().lock);
  std::string line = buildLine(level, time, message);
  writeToStandardOutput(line, std::nullopt);
  queueForFile(std::move(line));
}

// Descriptors 0-2 stay; the health port, database connections and the log file close now.
void closeOtherDescriptors() {
  if (::close_range(3, ~0U, 0) == 0) return;
  rlimit limit{};
  const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void configureLog(LogSink first, LogSink second, Level threshold) {
  Logger& log = logger();
  log.flag[kStandardError] = sameFile(first.fd, STDERR_FILENO) ? kStandardOutput : kStandardError;
  for (std::atomic<bool>& stalled : log.stalled) stalled = false;
  for (std::atomic<bool>& unfinished : log.unfinished) unfinished = false;
  log.out = std::move(first);
  log.file = std::move(second);
  log.threshold = threshold;
}

bool waitForLogFile(Deadline deadline) { return logger().fileWriter.drain(deadline); }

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
  // The first one ends the process within its own deadline; until then the others wait here.
  if (logger().ending.exchange(true)) {
    for (;;) ::pause();
  }
  const Deadline deadline = std::chrono::steady_clock::now() + kFatalWait;
  std::string time = localTimestamp();
  // Another task's line may hold the lock while it waits for a stuck sink. Past the deadline
  // this line goes out without the lock: the process ends either way, and each sink still
  // gets whole writes. Taken, the lock is kept, so that no line follows the fatal one.
  static_cast<void>(logger().lock.try_lock_until(deadline));
  std::string line = buildLine(Level::Fatal, time, error.text);
  // Queued first, so that the file's writer works on the line while standard output waits. The
  // file has its 5 s from here: a lock held past the deadline must not cost it its line.
  Logger& log = logger();
  const Deadline fileDeadline = std::chrono::steady_clock::now() + kFatalWait;
  std::optional<WriteFailure> notQueued;
  if (log.file.fd >= 0) notQueued = log.fileWriter.append(log.file.fd, log.file.path, line, fileDeadline);
  // Standard error gets the line only when standard output refused it: under systemd both go to
  // the journal, which would show every fatal line twice.
  if (!writeToStandardOutput(line, deadline)) writeTo(kStandardError, STDERR_FILENO, line, deadline);
  if (!notQueued && !waitForLogFile(fileDeadline)) notQueued = WriteFailure{"timed out", true};
  if (notQueued) reportWriteFailure(log.file.path, *notQueued, deadline);
  // A thread that sits in a write to a frozen or unreachable file system cannot be killed until
  // that write returns, and the process's descriptors stay open until its last thread is gone:
  // closed here, the health port and the database connections tell the world at once that the
  // agent has ended, even when its exit status can only follow the file system's thaw.
  closeOtherDescriptors();
  // _exit, not exit: other threads are still running, and static destructors or exit handlers
  // racing with them could crash and turn status 1 into something else.
  ::_exit(1);
}

}  // namespace tvo::core
