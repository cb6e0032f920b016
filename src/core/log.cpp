#include "core/log.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/format.h"

namespace tvo::core {
namespace {

constexpr std::array<std::string_view, 7> kLevelNames = {"PANIC", "FATAL", "ERROR", "WARNING",
                                                          "INFO",  "DEBUG", "TRACE"};

struct Logger {
  std::mutex lock;
  std::array<LogSink, 2> sinks{LogSink{STDOUT_FILENO, "/dev/stdout"}, LogSink{-1, ""}};
  Level threshold = Level::Error;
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

void reportWriteFailure(const LogSink& sink, std::string_view reason) {
  std::string message = "Failed to write to log, write " + sink.path + ": ";
  message.append(reason);
  message.push_back('\n');
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
}

// Each sink gets the whole line in one write; a sink that refuses it ends the fan-out there.
void writeLine(Level level, std::string_view message) {
  std::string time = localTimestamp();
  Logger& log = logger();
  std::lock_guard guard(log.lock);
  std::string line;
  line.reserve(message.size() + 40);
  line.append("[").append(kLevelNames[static_cast<int>(level)]).append("]: ");
  line.append(time).append(" - ").append(message).append("\n");
  for (const LogSink& sink : log.sinks) {
    if (sink.fd < 0) continue;
    ssize_t written = ::write(sink.fd, line.data(), line.size());
    if (written < 0) {
      reportWriteFailure(sink, std::strerror(errno));
      return;
    }
    if (static_cast<std::size_t>(written) != line.size()) {
      reportWriteFailure(sink, "short write");
      return;
    }
  }
}

}  // namespace

void configureLog(LogSink first, LogSink second, Level threshold) {
  Logger& log = logger();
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
  writeLine(Level::Fatal, error.text);
  // _exit, not exit: other threads are still running, and static destructors or exit handlers
  // racing with them could crash and turn status 1 into something else.
  ::_exit(1);
}

}  // namespace tvo::core
