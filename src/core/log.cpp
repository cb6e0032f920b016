// The logger: each line to standard output and the file, neither able to hold it past a bound, every refusal and every
// line lost reported on stderr.
#include "core/log.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/bounded_write.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log_sink.h"

namespace tvo::core {
namespace {

constexpr std::array<std::string_view, 4> kLevelNames = {"FATAL", "ERROR", "INFO", "DEBUG"};

// What standard error, written through a thread of its own, still gets for the reports of lines lost.
constexpr auto kLastReportWait = std::chrono::seconds(1);

void reportWriteFailure(const std::string& path, const WriteFailure& failure, std::optional<Deadline> lineDeadline);

void reportFromThread(const std::string& path, const WriteFailure& failure) {
  reportWriteFailure(path, failure, std::nullopt);
}

// No sink for a destination without a descriptor.
std::shared_ptr<LogSink> sinkFor(LogDestination destination, LogSink::Writer writer) {
  if (destination.fd < 0) return nullptr;
  return std::make_shared<LogSink>(std::move(destination), writer, reportFromThread);
}

struct Logger {
  // Plain, not timed: a fatal line tries it until its deadline while another task's line holds it.
  std::mutex lock;
  // Standard error is the sink for the failure reports. When it is the same file as standard
  // output, both are one sink: a stall or a line cut short on one is the other's too.
  std::shared_ptr<LogSink> out = sinkFor({STDOUT_FILENO, "/dev/stdout"}, LogSink::Writer::Caller);
  std::shared_ptr<LogSink> error = sinkFor({STDERR_FILENO, "/dev/stderr"}, LogSink::Writer::Caller);
  std::shared_ptr<LogSink> file;
  Level threshold = Level::Error;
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
std::string localTimestamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

// The precise wall clock, not time(): time() reads a coarse clock that can still show the
// previous second for some milliseconds after it has turned.
std::string localTimestamp() { return localTimestamp(systemClock().wallSeconds()); }

bool sameFile(int first, int second) {
  struct stat one = {};
  struct stat other = {};
  return first >= 0 && second >= 0 && ::fstat(first, &one) == 0 && ::fstat(second, &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A regular file or a disk: poll says writable whatever its file system does.
bool pollCannotBound(int fd) {
  struct stat info = {};
  return fd >= 0 && ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

LogSink::Writer writerFor(int fd) { return pollCannotBound(fd) ? LogSink::Writer::Thread : LogSink::Writer::Caller; }

void reportWriteFailure(const std::string& path, const WriteFailure& failure, std::optional<Deadline> lineDeadline) {
  std::string message = "Failed to write to log, write " + path + ": " + failure.reason + "\n";
  logger().error->write(std::move(message), lineDeadline, LogSink::Failures::Ignore);
}

std::string buildLine(Level level, std::string_view time, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 40);
  line.append("[").append(kLevelNames[static_cast<int>(level)]).append("]: ");
  line.append(time).append(" - ").append(message).append("\n");
  return line;
}

// Written or queued, whatever another sink did with the line; false when the sink refused it,
// which is reported on standard error.
bool writeTo(LogSink* sink, std::string line, std::optional<Deadline> lineDeadline) {
  if (sink == nullptr) return true;
  std::optional<WriteFailure> failure = sink->write(std::move(line), lineDeadline, LogSink::Failures::Report);
  if (failure) reportWriteFailure(sink->path(), *failure, lineDeadline);
  return !failure;
}

void writeLine(Level level, std::string_view message) {
  std::string time = localTimestamp();
  Logger& log = logger();
  std::lock_guard guard(log.lock);
  std::string line = buildLine(level, time, message);
  writeTo(log.out.get(), line, std::nullopt);
  writeTo(log.file.get(), std::move(line), std::nullopt);
}

// Gives the sink until the deadline; what it has still not written then is told on standard
// error in one line, how many lines and since when.
void drainOrReportLosses(LogSink* sink, Deadline deadline) {
  if (sink == nullptr || sink->drain(deadline)) return;
  const LogSink::Unwritten left = sink->unwritten();
  if (left.lines == 0) return;
  const std::string count = std::to_string(left.lines) + (left.lines == 1 ? " line" : " lines");
  const std::string since = localTimestamp(std::chrono::system_clock::to_time_t(left.since));
  reportWriteFailure(sink->path(), WriteFailure{"timed out; " + count + " never written, queued since " + since, true},
                     deadline);
}

// Takes the lock unless another task holds it past the deadline.
void lockBefore(Deadline deadline) {
  std::mutex& lock = logger().lock;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Descriptors 0-2 stay; the health port, database connections and the log file close now.
void closeOtherDescriptors() {
  if (::close_range(3, ~0U, 0) == 0) return;
  rlimit limit{};
  const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
}

void writeFatalLine(const Error& error) {
  const Deadline deadline = std::chrono::steady_clock::now() + kLogWait;
  std::string time = localTimestamp();
  // Another task's line may hold the lock while it waits for a stuck sink. Past the deadline
  // this line goes out without the lock: the process ends either way, and each sink still
  // gets whole writes. Taken, the lock is kept, so that no line follows the fatal one.
  lockBefore(deadline);
  std::string line = buildLine(Level::Fatal, time, error.text);
  // Queued first, so that the file's writer works on the line while standard output waits. The
  // file has its bound from here: a lock held past the deadline must not cost it its line.
  Logger& log = logger();
  const Deadline fileDeadline = std::chrono::steady_clock::now() + kLogWait;
  std::optional<WriteFailure> notQueued;
  if (log.file) notQueued = log.file->write(line, fileDeadline, LogSink::Failures::Report);
  // Standard error gets the line only when standard output did not take it: under systemd both
  // go to the journal, which would show every fatal line twice.
  const bool shown = !log.out || (writeTo(log.out.get(), line, deadline) && log.out->drain(deadline));
  if (!shown) log.error->write(line, deadline, LogSink::Failures::Ignore);
  if (notQueued) reportWriteFailure(log.file->path(), *notQueued, deadline);
  finishLog(fileDeadline);
}

}  // namespace

void configureLog(LogDestination standardOutput, LogDestination file, Level threshold) {
  Logger& log = logger();
  // Sinks are made anew: a thread of an earlier one keeps that one for itself.
  const bool errorSharesOutput = sameFile(standardOutput.fd, STDERR_FILENO);
  const LogSink::Writer outWriter = writerFor(standardOutput.fd);
  log.out = sinkFor(std::move(standardOutput), outWriter);
  log.error = errorSharesOutput ? log.out : sinkFor({STDERR_FILENO, "/dev/stderr"}, writerFor(STDERR_FILENO));
  log.file = sinkFor(std::move(file), LogSink::Writer::Thread);
  log.threshold = threshold;
  // Every thread the log needs exists before any job runs: a process out of threads or address
  // space later can still write its fatal line. One that cannot be started now is tried again,
  // and meanwhile the line is written by its caller.
  for (LogSink* sink : {log.file.get(), log.out.get(), log.error.get()}) {
    if (sink) sink->start();
  }
}

bool waitForLogFile(Deadline deadline) {
  Logger& log = logger();
  bool drained = true;
  for (LogSink* sink : {log.file.get(), log.out.get(), log.error.get()}) {
    if (sink) drained = sink->drain(deadline) && drained;
  }
  return drained;
}

void finishLog(Deadline deadline) {
  Logger& log = logger();
  drainOrReportLosses(log.file.get(), deadline);
  drainOrReportLosses(log.out.get(), deadline);
  // Last, so that the reports above are written too, even when the others used up the time;
  // its own losses have nowhere to go.
  log.error->drain(std::max(deadline, std::chrono::steady_clock::now() + kLastReportWait));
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
  // The first one ends the process within its own deadline; until then the others wait here.
  if (logger().ending.exchange(true)) {
    for (;;) ::pause();
  }
  try {
    writeFatalLine(error);
  } catch (...) {
    // No memory left for the line: its text alone, and the end all the same.
    writeBefore(STDERR_FILENO, error.text, std::chrono::steady_clock::now() + kLogWait);
    writeBefore(STDERR_FILENO, "\n", std::chrono::steady_clock::now() + kLogWait);
  }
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
