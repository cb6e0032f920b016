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
#include <mutex>
#include <optional>
#include <thread>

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
// What standard error, written through a thread of its own, still gets for the reports of lines lost.
constexpr auto kLastReportWait = std::chrono::seconds(1);

// The standard descriptors: standard output, then standard error for failure reports.
constexpr std::size_t kStandardOutput = 0;
constexpr std::size_t kStandardError = 1;

// Standard error's own failures have nowhere to be reported.
constexpr std::string_view kStandardErrorName = "/dev/stderr";

void reportWriteFailure(const std::string& path, const WriteFailure& failure, std::optional<Deadline> lineDeadline);

void reportFromWriter(const std::string& path, const WriteFailure& failure) {
  if (path != kStandardErrorName) reportWriteFailure(path, failure, std::nullopt);
}

struct Logger {
  // Plain, not timed: a fatal line tries it until its deadline while another task's line holds it.
  std::mutex lock;
  LogSink out{STDOUT_FILENO, "/dev/stdout"};
  LogSink file{-1, ""};
  Level threshold = Level::Error;
  LogFileWriter fileWriter{reportFromWriter};
  // A standard output or standard error that is a regular file polls writable however stuck its
  // disk is, so it gets a writer thread like the log file's (one for both when they are the same
  // file); the others are written here with a bounded wait.
  LogFileWriter outWriter{reportFromWriter};
  LogFileWriter errWriter{reportFromWriter};
  std::array<LogFileWriter*, 2> writer{nullptr, nullptr};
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

// Standard output or standard error: queued for its writer, or written with a bounded wait.
std::optional<WriteFailure> writeStandard(std::size_t descriptor, std::string_view bytes,
                                          std::optional<Deadline> lineDeadline) {
  Logger& log = logger();
  const int fd = descriptor == kStandardOutput ? log.out.fd : STDERR_FILENO;
  if (LogFileWriter* writer = log.writer[descriptor]) {
    const std::string& path = descriptor == kStandardOutput ? log.out.path : std::string(kStandardErrorName);
    const Deadline deadline = lineDeadline.value_or(std::chrono::steady_clock::now() + kWriteWait);
    return writer->append(fd, path, std::string(bytes), deadline);
  }
  return writeTo(descriptor, fd, bytes, lineDeadline);
}

void reportWriteFailure(const std::string& path, const WriteFailure& failure, std::optional<Deadline> lineDeadline) {
  std::string message = "Failed to write to log, write " + path + ": " + failure.reason + "\n";
  writeStandard(kStandardError, message, lineDeadline);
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
  std::optional<WriteFailure> failure = writeStandard(kStandardOutput, line, lineDeadline);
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

// Gives the writer until the deadline; what it has still not written then is told on standard
// error in one line, how many lines and since when.
void drainOrReportLosses(LogFileWriter& writer, const std::string& path, Deadline deadline) {
  if (writer.drain(deadline)) return;
  const LogFileWriter::Unwritten left = writer.unwritten();
  if (left.lines == 0) return;
  const std::string count = std::to_string(left.lines) + (left.lines == 1 ? " line" : " lines");
  const std::string since = localTimestamp(std::chrono::system_clock::to_time_t(left.since));
  reportWriteFailure(path, WriteFailure{"timed out; " + count + " never written, queued since " + since, true},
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
  const Deadline deadline = std::chrono::steady_clock::now() + kFatalWait;
  std::string time = localTimestamp();
  // Another task's line may hold the lock while it waits for a stuck sink. Past the deadline
  // this line goes out without the lock: the process ends either way, and each sink still
  // gets whole writes. Taken, the lock is kept, so that no line follows the fatal one.
  lockBefore(deadline);
  std::string line = buildLine(Level::Fatal, time, error.text);
  // Queued first, so that the file's writer works on the line while standard output waits. The
  // file has its 5 s from here: a lock held past the deadline must not cost it its line.
  Logger& log = logger();
  const Deadline fileDeadline = std::chrono::steady_clock::now() + kFatalWait;
  std::optional<WriteFailure> notQueued;
  if (log.file.fd >= 0) notQueued = log.fileWriter.append(log.file.fd, log.file.path, line, fileDeadline);
  // Standard error gets the line only when standard output did not take it: under systemd both
  // go to the journal, which would show every fatal line twice.
  LogFileWriter* outWriter = log.writer[kStandardOutput];
  const bool shown = writeToStandardOutput(line, deadline) && (!outWriter || outWriter->drain(deadline));
  if (!shown) writeStandard(kStandardError, line, deadline);
  if (notQueued) reportWriteFailure(log.file.path, *notQueued, deadline);
  finishLog(fileDeadline);
}

}  // namespace

void configureLog(LogSink first, LogSink second, Level threshold) {
  Logger& log = logger();
  const bool errorSharesOutput = sameFile(first.fd, STDERR_FILENO);
  log.flag[kStandardError] = errorSharesOutput ? kStandardOutput : kStandardError;
  for (std::atomic<bool>& stalled : log.stalled) stalled = false;
  for (std::atomic<bool>& unfinished : log.unfinished) unfinished = false;
  log.writer[kStandardOutput] = pollCannotBound(first.fd) ? &log.outWriter : nullptr;
  log.writer[kStandardError] = !pollCannotBound(STDERR_FILENO) ? nullptr
                               : errorSharesOutput             ? log.writer[kStandardOutput]
                                                               : &log.errWriter;
  log.out = std::move(first);
  log.file = std::move(second);
  log.threshold = threshold;
  // Every thread the log needs exists before any job runs: a process out of threads or address
  // space later can still write its fatal line. One that cannot be started now is tried again,
  // and meanwhile the line is written by its caller.
  if (log.file.fd >= 0) log.fileWriter.start();
  for (LogFileWriter* writer : log.writer) {
    if (writer) writer->start();
  }
}

bool waitForLogFile(Deadline deadline) {
  Logger& log = logger();
  bool drained = log.fileWriter.drain(deadline);
  for (LogFileWriter* writer : log.writer) {
    if (writer) drained = writer->drain(deadline) && drained;
  }
  return drained;
}

void finishLog(Deadline deadline) {
  Logger& log = logger();
  if (log.file.fd >= 0) drainOrReportLosses(log.fileWriter, log.file.path, deadline);
  if (LogFileWriter* outWriter = log.writer[kStandardOutput]) drainOrReportLosses(*outWriter, log.out.path, deadline);
  // Last, so that the reports above are written too, even when the others used up the time;
  // its own losses have nowhere to go.
  if (LogFileWriter* errWriter = log.writer[kStandardError]) {
    errWriter->drain(std::max(deadline, std::chrono::steady_clock::now() + kLastReportWait));
  }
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
    writeBefore(STDERR_FILENO, error.text, std::chrono::steady_clock::now() + kFatalWait);
    writeBefore(STDERR_FILENO, "\n", std::chrono::steady_clock::now() + kFatalWait);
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
