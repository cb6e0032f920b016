/*
 * Opens files read-only and ties each descriptor to an owner that closes it once: a move leaves -1
 * behind, which the destructor skips.
 */
#include "checks/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tvo::checks {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<FileDescriptor> openForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Error{"open " + path + ": " + std::strerror(errno)};
  return FileDescriptor(fd);
}

}  // namespace tvo::checks
