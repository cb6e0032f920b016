// The file descriptor owner: reads bounded by the limit across chunks, errors that name the file, writes that
// finish through partial writes and signals and say how far they got when they fail.
#include "core/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "support/process.h"
#include "support/stuck_pipe.h"

namespace tvo::core {
namespace {

TEST(FileDescriptor, ReadAllStopsAtTheEndOrTheLimit) {
  const struct {
    std::size_t size, limit;
  } cases[] = {{0, 256},      {10, 256},      {256, 256},     {300, 256},
               {4096, 10000}, {10000, 10000}, {10001, 10000}, {9000, 4097}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::string content;
    for (std::size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
    const std::string path = dir / "file";
    test::writeFile(path, content);
    Result<FileDescriptor> file = openForReading(path);
    ASSERT_TRUE(file.ok()) << file.error().text;
    Result<std::string> text = file->readAll(c.limit);
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(*text, content.substr(0, c.limit));
  }
}

TEST(FileDescriptor, ErrorsNameTheFile) {
  EXPECT_EQ(openForReading("/nonexistent/file").error().text, "open /nonexistent/file: No such file or directory");
  test::TempDir dir;
  Result<FileDescriptor> opened = openForReading(dir.path());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  // Moved twice, closed once; the name travels with the descriptor.
  FileDescriptor moved = std::move(*opened);
  FileDescriptor owner;
  owner = std::move(moved);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(owner.readAll(16).error().text, "read " + dir.path() + ": Is a directory");
}

std::atomic<int> signalsHandled{0};

// A signal handler installed without SA_RESTART, so that a write it interrupts returns early:
// with EINTR before any byte went, with a short count after.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action = {};
    action.sa_handler = [](int) { ++signalsHandled; };
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ = {};
};

std::string pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST(FileDescriptor, WriteAllGoesOnThroughSignalsAndPartialWrites) {
  InterruptingSignal interrupting;
  test::StuckPipe pipe;
  int waiting = 0;
  ASSERT_EQ(::ioctl(pipe.readEnd(), FIONREAD, &waiting), 0);
  const std::string payload = pattern(256 * 1024);
  std::atomic<bool> done{false};
  std::optional<WriteFailure> failure;
  std::thread writer([&] {
    failure = FileDescriptor::borrowed(pipe.writeEnd()).writeAll(payload);
    done = true;
  });
  // The pipe is full: the write waits, and each signal ends its wait with EINTR.
  const int before = signalsHandled;
  for (int sent = 0; sent < 20 && !done; ++sent) {
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read in small pieces with more signals between them, which cut writes short part-way.
  std::string received;
  char buffer[4096];
  while (received.size() < static_cast<std::size_t>(waiting) + payload.size()) {
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    // A writer that gave up leaves the pipe empty: the rest is never coming.
    pollfd readable{pipe.readEnd(), POLLIN, 0};
    if (::poll(&readable, 1, 100) == 0) {
      if (done) break;
      continue;
    }
    const ssize_t got = ::read(pipe.readEnd(), buffer, sizeof buffer);
    ASSERT_GT(got, 0) << std::strerror(errno);
    received.append(buffer, static_cast<std::size_t>(got));
  }
  writer.join();
  EXPECT_GT(signalsHandled - before, 0);
  EXPECT_FALSE(failure.has_value()) << failure->reason;
  EXPECT_TRUE(received.substr(static_cast<std::size_t>(waiting)) == payload);
}

TEST(FileDescriptor, WriteAllSaysHowFarItGotBeforeAFailure) {
  // A reader that has gone is an error value, as in the agent, never the end of the process.
  const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
  const struct {
    const char* name;
    bool readerGone;
    int error;
  } cases[] = {{"a pipe that does not wait for room", false, EAGAIN}, {"a pipe whose reader has gone", true, EPIPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    const int capacity = ::fcntl(writer.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    if (c.readerGone) reader = FileDescriptor();
    std::optional<WriteFailure> failure = writer.writeAll(pattern(2 * static_cast<std::size_t>(capacity) + 1));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, std::strerror(c.error));
    EXPECT_FALSE(failure->timedOut);
    // What fitted went in one write; the next one found no room.
    EXPECT_EQ(failure->written, c.readerGone ? 0u : static_cast<std::size_t>(capacity));
  }
  ::signal(SIGPIPE, previous);
}

TEST(FileDescriptor, ABorrowedDescriptorStaysOpen) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  FileDescriptor reader(ends[0]);
  FileDescriptor writer(ends[1]);
  {
    auto borrowed = FileDescriptor::borrowed(writer.get(), "the pipe");
    borrowed.writeAll("before");
  }
  EXPECT_FALSE(writer.writeAll("after").has_value());
  EXPECT_EQ(reader.readAll(11).value(), "beforeafter");
}

}  // namespace
}  // namespace tvo::core
