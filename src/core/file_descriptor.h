// Owns a file descriptor: closed when it goes away, read with the EINTR retry written once.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/result.h"

namespace tvo::core {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // name only names the descriptor in error texts ("read <name>: <reason>").
  explicit FileDescriptor(int fd, std::string name = {}) noexcept : fd_(fd), name_(std::move(name)) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Hands the descriptor to a new owner that closes it; this one then holds none.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Reads what is there, up to size bytes; 0 at the end of the file.
  Result<std::size_t> readSome(char* into, std::size_t size);
  // Reads until the end of the file or until limit bytes have come, whichever is first.
  Result<std::string> readAll(std::size_t limit);

 private:
  void close() noexcept;

  int fd_ = -1;
  std::string name_;
};

// Opens a file for reading; the error reads "open <path>: <reason>".
Result<FileDescriptor> openForReading(const std::string& path);

}  // namespace tvo::core
