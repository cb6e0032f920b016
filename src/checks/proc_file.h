#pragma once

#include <string>

#include "core/result.h"

namespace tvo::checks {

// An open file descriptor, closed when this goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor();
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Opens a file for reading; the error reads "open <path>: <reason>".
core::Result<FileDescriptor> openForReading(const std::string& path);

}  // namespace tvo::checks
