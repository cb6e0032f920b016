// Owns a file descriptor: closed when it goes away, read and written with the EINTR retry written once.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tvo::core {

// Why a write stopped before all of its bytes went; the text is what write-failure reports show.
struct WriteFailure {
  std::string reason;       // the system's description, "short write" or "timed out"
  bool timedOut = false;    // the descriptor did not take the bytes before a deadline
  std::size_t written = 0;  // bytes taken before the failure: more than none leaves a line open
};

// Calls a system call again for as long as a signal interrupts it before it has done anything;
// the call's own result otherwise.
template <class Call>
auto retryOnSignal(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // name only names the descriptor in error texts ("read <name>: <reason>").
  explicit FileDescriptor(int fd, std::string name = {}) noexcept : fd_(fd), name_(std::move(name)) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  // A descriptor that something else keeps open for the life of the process (standard output,
  // the log file): read and written through here, never closed by it.
  static FileDescriptor borrowed(int fd, std::string name = {}) noexcept;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Hands the descriptor to a new owner that closes it; this one then holds none.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Reads what is there, up to size bytes; 0 at the end of the file.
  Result<std::size_t> readSome(char* into, std::size_t size);
  // Reads until the end of the file or until limit bytes have come, whichever is first.
  Result<std::string> readAll(std::size_t limit);

  // One write of as much of the bytes as the descriptor takes at once: the count, never 0 for
  // bytes given, or why none went (written 0). The reason is the system's alone, as each sink's
  // report names the sink in words of its own.
  Result<std::size_t> writeSome(std::string_view bytes);
  // Writes all of the bytes with as many writes as it takes; the failure says how many went.
  std::optional<WriteFailure> writeAll(std::string_view bytes);

 private:
  void close() noexcept;

  int fd_ = -1;
  std::string name_;
  bool owned_ = true;
};

// Opens a file for reading; the error reads "open <path>: <reason>".
Result<FileDescriptor> openForReading(const std::string& path);

}  // namespace tvo::core
