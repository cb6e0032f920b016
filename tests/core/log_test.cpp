// The log's line format, its two sinks and threshold, and a standard output that fails or stalls.
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/options.h"
#include "core/panic.h"
#include "core/startup.h"
#include "support/process.h"
#include "support/stuck_pipe.h"

namespace tvo::core {
namespace {

using test::readFile;
using test::TempDir;

// "YYYY-MM-DD HH:MM:SS" of the local time now.
std::time_t localSeconds(const std::string& stamp) {
  std::tm parts{};
  if (::strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &parts) == nullptr) return -1;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

// A forked child has none of its parent's threads, so each death test below configures the log
// inside its child, where the sinks are made anew and start writer threads of their own.
// ThreadSanitizer cannot start a thread in the forked child of a process that has threads (it
// may hang there), and earlier tests started the parent's. The release and address-sanitizer
// builds run them.
#if defined(__SANITIZE_THREAD__)
constexpr bool kForkedChildCannotStartThreads = true;
#else
constexpr bool kForkedChildCannotStartThreads = false;
#endif
#define SKIP_IF_CHILD_CANNOT_LOG() \
  if (kForkedChildCannotStartThreads) GTEST_SKIP() << "ThreadSanitizer: no new thread in a forked child"

// The log file is written by a thread of its own: what it holds is read once that is done.
bool fileWritten() { return waitForLogFile(std::chrono::steady_clock::now() + std::chrono::seconds(10)); }

// Both sinks are plain files here, so what each receives can be read back.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    stdoutFd_ = ::open(stdoutPath_.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    fileFd_ = ::open(filePath_.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(stdoutFd_, 0);
    ASSERT_GE(fileFd_, 0);
  }
  void TearDown() override {
    // The file's writer must be done with this test's descriptor before its number is reused.
    EXPECT_TRUE(fileWritten());
    ::close(stdoutFd_);
    ::close(fileFd_);
  }
  void configure(Level threshold) {
    configureLog(LogDestination{stdoutFd_, "/dev/stdout"}, LogDestination{fileFd_, filePath_}, threshold);
  }

  TempDir dir_;
  std::string stdoutPath_ = dir_ / "stdout";
  std::string filePath_ = dir_ / "agent.log";
  int stdoutFd_ = -1;
  int fileFd_ = -1;
};

std::time_t preciseSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST_F(LogTest, LineFormatInBothSinks) {
  configure(Level::Debug);
  const std::vector<std::string> messages = {
      "Listening on port 8181 for health check",
      "holds %lvl%, %time% and %msg% verbatim",
      "spans\ntwo lines",
      "",
  };
  // The log reads the precise wall clock; time() may still show the second before.
  std::time_t before = preciseSeconds();
  for (const std::string& message : messages) logInfo(message);
  logInfof("CPU Utilization: %.0f%% of %s", 12.5, "host");
  std::time_t after = preciseSeconds();

  ASSERT_TRUE(fileWritten());
  std::string out = readFile(stdoutPath_);
  EXPECT_EQ(out, readFile(filePath_));
  std::vector<std::string> expected = messages;
  expected.push_back("CPU Utilization: 12% of host");
  std::size_t at = 0;
  for (const std::string& message : expected) {
    SCOPED_TRACE(message);
    ASSERT_EQ(out.compare(at, 8, "[INFO]: "), 0) << out.substr(at);
    std::time_t stamp = localSeconds(out.substr(at + 8, 19));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(out.substr(at + 27, message.size() + 4), " - " + message + "\n");
    at += 27 + message.size() + 4;
  }
  EXPECT_EQ(at, out.size());
}

TEST_F(LogTest, InfoLinesNeedTheVerboseThreshold) {
  configure(Level::Error);
  logInfo("hidden");
  logInfof("hidden %d", 1);
  EXPECT_EQ(readFile(stdoutPath_), "");
  EXPECT_EQ(readFile(filePath_), "");
}

TEST_F(LogTest, FatalLineReachesBothSinksThenStatusOne) {
  SKIP_IF_CHILD_CANNOT_LOG();
  EXPECT_EXIT(
      {
        configure(Level::Error);
        logFatal(Error{"Error 1045: Access denied %lvl%"});
      },
      testing::ExitedWithCode(1), "");
  std::string out = readFile(stdoutPath_);
  EXPECT_EQ(out, readFile(filePath_));
  ASSERT_GT(out.size(), 28u) << out;
  EXPECT_EQ(out.substr(0, 9), "[FATAL]: ");
  EXPECT_NE(localSeconds(out.substr(9, 19)), -1) << out;
  EXPECT_EQ(out.substr(28), " - Error 1045: Access denied %lvl%\n");
}

// A standard output that refuses a line: the line still reaches the log file, the failure is
// reported on standard error for every line, and logging goes on.
TEST_F(LogTest, FailingStdoutStillLeavesTheLineInTheFile) {
  SKIP_IF_CHILD_CANNOT_LOG();
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::string errPath = dir_ / "stderr";
  EXPECT_EXIT(
      {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        configureLog(LogDestination{full, "/dev/stdout"}, LogDestination{fileFd_, filePath_}, Level::Debug);
        logInfo("first");
        logInfof("second %d", 2);
        ::_exit(fileWritten() ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  ::close(full);
  std::string file = readFile(filePath_);
  EXPECT_NE(file.find(" - first\n["), std::string::npos) << file;
  EXPECT_NE(file.find(" - second 2\n"), std::string::npos) << file;
  const std::string report = "Failed to write to log, write /dev/stdout: No space left on device\n";
  EXPECT_EQ(readFile(errPath), report + report);
}

// Started with standard output closed, the log file must not take descriptor 1 and receive
// every line twice; writes to standard output fail instead, and the file gets each line once.
TEST_F(LogTest, ClosedStdoutAtStart) {
  SKIP_IF_CHILD_CANNOT_LOG();
  std::string path = dir_ / "closed.log";
  EXPECT_EXIT(
      {
        ::close(STDOUT_FILENO);
        reserveStandardDescriptors();
        Options options;
        options.logfile = path;
        options.verbose = true;
        startLogging(options);
        logInfo("kept");
        logInfo("kept too");
        ::_exit(fileWritten() ? 0 : 3);
      },
      testing::ExitedWithCode(0),
      "^Failed to write to log, write /dev/stdout: Bad file descriptor\n"
      "Failed to write to log, write /dev/stdout: Bad file descriptor\n$");
  std::string file = readFile(path);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
  EXPECT_NE(file.find(" - kept too\n"), std::string::npos) << file;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A standard output that takes nothing costs one wait of 5 s, reported as timed out; later
// lines do not wait for it until it takes a line again, and every line reaches the file.
TEST_F(LogTest, StuckStdoutCostsOneWait) {
  SKIP_IF_CHILD_CANNOT_LOG();
  test::StuckPipe stuck;
  std::string errPath = dir_ / "stderr";
  std::string timesPath = dir_ / "times";
  EXPECT_EXIT(
      {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        configureLog(LogDestination{stuck.writeEnd(), "/dev/stdout"}, LogDestination{fileFd_, filePath_}, Level::Debug);
        auto start = std::chrono::steady_clock::now();
        logInfo("first");
        const double first = secondsSince(start);
        start = std::chrono::steady_clock::now();
        logInfo("second");
        const double second = secondsSince(start);
        stuck.drain();
        logInfo("third");
        test::writeFile(timesPath, std::to_string(first) + " " + std::to_string(second));
        ::_exit(fileWritten() ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  double first = 0;
  double second = 0;
  ASSERT_EQ(std::sscanf(readFile(timesPath).c_str(), "%lf %lf", &first, &second), 2);
  EXPECT_GE(first, 4.9);
  EXPECT_LT(first, 6.0);
  EXPECT_LT(second, 0.5);
  const std::string report = "Failed to write to log, write /dev/stdout: timed out\n";
  EXPECT_EQ(readFile(errPath), report + report);
  std::string file = readFile(filePath_);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
  // Drained, the pipe took the third line.
  char buffer[256] = {};
  ASSERT_GT(::read(stuck.readEnd(), buffer, sizeof buffer - 1), 0);
  EXPECT_NE(std::string(buffer).find(" - third\n"), std::string::npos) << buffer;
}

// A fatal line waits for no sink and no other task beyond its one deadline: here another task
// holds the lock while standard output and standard error, one stuck pipe, take nothing.
TEST_F(LogTest, FatalLineEndsTheProcessWhateverItsSinksDo) {
  SKIP_IF_CHILD_CANNOT_LOG();
  test::StuckPipe stuck;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        ::dup2(stuck.writeEnd(), STDERR_FILENO);
        configureLog(LogDestination{stuck.writeEnd(), "/dev/stdout"}, LogDestination{fileFd_, filePath_}, Level::Debug);
        std::thread([] { logInfo("busy"); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        logFatal(Error{"database gone"});
      },
      testing::ExitedWithCode(1), "");
  EXPECT_LT(secondsSince(start), 10.0);
  std::string file = readFile(filePath_);
  EXPECT_NE(file.find("[FATAL]: "), std::string::npos) << file;
  EXPECT_NE(file.find(" - database gone\n"), std::string::npos) << file;
}

// A log file whose write never returns (here a pipe nobody reads, as a frozen disk or a gone
// NFS server leaves it) holds up no line: they are queued at once, then refused at once once the
// file has sat in one write for 5 s, each refusal reported; a fatal line still reaches standard
// output and ends the process after giving the file 5 s.
TEST_F(LogTest, FileThatNeverTakesAWriteHoldsUpNoLine) {
  SKIP_IF_CHILD_CANNOT_LOG();
  test::StuckPipe stuck;
  const std::string errPath = dir_ / "stderr";
  const std::string timesPath = dir_ / "times";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        configureLog(LogDestination{stdoutFd_, "/dev/stdout"}, LogDestination{stuck.writeEnd(), "/frozen/agent.log"},
                     Level::Debug);
        std::string times;
        for (const char* message : {"queued", "queued too", "after the bound"}) {
          if (std::string(message) == "after the bound") std::this_thread::sleep_for(std::chrono::milliseconds(5500));
          const auto before = std::chrono::steady_clock::now();
          logInfo(message);
          times += std::to_string(secondsSince(before)) + " ";
        }
        test::writeFile(timesPath, times);
        logFatal(Error{"database gone"});
      },
      testing::ExitedWithCode(1), "");
  EXPECT_LT(secondsSince(start), 20.0);
  double times[3] = {};
  ASSERT_EQ(std::sscanf(readFile(timesPath).c_str(), "%lf %lf %lf", &times[0], &times[1], &times[2]), 3);
  for (double seconds : times) EXPECT_LT(seconds, 1.0);
  const std::string out = readFile(stdoutPath_);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  EXPECT_NE(out.find(" - after the bound\n[FATAL]: "), std::string::npos) << out;
  EXPECT_NE(out.find(" - database gone\n"), std::string::npos) << out;
  // The third line and the fatal one are refused; the first two, one in the stuck write and one
  // queued behind it, are counted when the process ends, from the time the first was queued.
  const std::string report = "Failed to write to log, write /frozen/agent.log: timed out\n";
  const std::string err = readFile(errPath);
  ASSERT_EQ(err.substr(0, 2 * report.size()), report + report) << err;
  const std::string summary =
      "Failed to write to log, write /frozen/agent.log: timed out; 2 lines never written, "
      "queued since ";
  ASSERT_EQ(err.substr(2 * report.size()).size(), summary.size() + 20) << err;
  EXPECT_EQ(err.substr(2 * report.size(), summary.size()), summary) << err;
  const std::time_t since = localSeconds(err.substr(2 * report.size() + summary.size(), 19));
  EXPECT_LE(std::abs(since - localSeconds(out.substr(8, 19))), 1) << err << out;
  EXPECT_EQ(err.back(), '\n');
}

// A fault that ends the process (status 2) counts the lines the file never got as well.
TEST_F(LogTest, PanicCountsTheLinesTheFileNeverGot) {
  SKIP_IF_CHILD_CANNOT_LOG();
  test::StuckPipe stuck;
  const std::string errPath = dir_ / "stderr";
  EXPECT_EXIT(
      {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        configureLog(LogDestination{stdoutFd_, "/dev/stdout"}, LogDestination{stuck.writeEnd(), "/frozen/agent.log"},
                     Level::Debug);
        logInfo("queued");
        panic("fault in a job");
      },
      testing::ExitedWithCode(2), "");
  const std::string err = readFile(errPath);
  EXPECT_EQ(err.rfind("panic: fault in a job\n", 0), 0u) << err;
  const std::string summary =
      "\nFailed to write to log, write /frozen/agent.log: timed out; 1 line never written, queued since ";
  EXPECT_NE(err.find(summary), std::string::npos) << err;
}

// Limits the address space to what the process uses and a little more: room for a few small
// allocations, none for a new thread's stack. The stacks of threads that have ended are kept
// for reuse, so threads that never end take those first. False when threads still start.
bool leaveNoRoomForAThread() {
  const long pages = std::stol(readFile("/proc/self/statm"));
  const rlim_t bytes = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE)) + 2 * 1024 * 1024;
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  for (int started = 0; started < 100; ++started) {
    pthread_t parked;
    if (::pthread_create(
            &parked, nullptr,
            [](void*) -> void* {
              for (;;) ::pause();
            },
            nullptr) != 0)
      return true;
  }
  return false;
}

// A process that can start no thread any more (here its address space is used up, as a pids
// limit would do it) still writes its fatal line to both sinks and ends with status 1: the line
// is written by its caller when the writer thread cannot be started.
TEST_F(LogTest, FatalLineWithoutRoomForAWriterThread) {
  SKIP_IF_CHILD_CANNOT_LOG();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#endif
  EXPECT_EXIT(
      {
        if (!leaveNoRoomForAThread()) ::_exit(3);
        configure(Level::Error);
        logFatal(Error{"database gone"});
      },
      testing::ExitedWithCode(1), "");
  const std::string out = readFile(stdoutPath_);
  EXPECT_EQ(out, readFile(filePath_));
  EXPECT_EQ(out.substr(0, 9), "[FATAL]: ") << out;
  EXPECT_NE(out.find(" - database gone\n"), std::string::npos) << out;
}

// A line whose write timed out part-way is ended before the next one, so that the reader never
// sees two lines run together.
TEST_F(LogTest, LineCutShortIsEndedBeforeTheNextLine) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // One page: the first write of a longer line fits, the rest of it waits for a reader.
  ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  configureLog(LogDestination{ends[1], "/dev/stdout"}, LogDestination{fileFd_, filePath_}, Level::Debug);
  const std::string longMessage(6000, 'x');
  logInfo(longMessage);
  char buffer[8192];
  const ssize_t cut = ::read(ends[0], buffer, sizeof buffer);
  ASSERT_GT(cut, 0);
  ASSERT_LT(cut, 6000);
  EXPECT_EQ(buffer[cut - 1], 'x');
  logInfo("next");
  const ssize_t after = ::read(ends[0], buffer, sizeof buffer);
  ASSERT_GT(after, 0);
  const std::string next(buffer, static_cast<std::size_t>(after));
  EXPECT_EQ(next.substr(0, 9), "\n[INFO]: ") << next;
  EXPECT_EQ(next.substr(next.size() - 8), " - next\n") << next;
  // The file took both lines whole.
  ASSERT_TRUE(fileWritten());
  const std::string file = readFile(filePath_);
  EXPECT_NE(file.find(longMessage + "\n[INFO]: "), std::string::npos);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  configure(Level::Debug);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string padding(150, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) logInfof("task %d line %03d %s", t, i, padding.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_TRUE(fileWritten());
  std::string out = readFile(stdoutPath_);
  ASSERT_EQ(out, readFile(filePath_));  // same lines in the same order
  std::vector<int> nextLine(kThreads, 0);
  std::size_t at = 0;
  int count = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(at, end - at);
    int task = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + 30, "task %d line %d", &task, &number), 2) << line;
    ASSERT_TRUE(task >= 0 && task < kThreads) << line;
    // Each task's lines arrive whole and in its own order.
    char expected[64];
    std::snprintf(expected, sizeof expected, "task %d line %03d ", task, nextLine[task]++);
    EXPECT_EQ(line.substr(0, 8), "[INFO]: ");
    EXPECT_EQ(line.substr(27), std::string(" - ") + expected + padding);
    at = end + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tvo::core
