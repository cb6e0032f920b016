// Owns a file descriptor: closed when it goes away, read with the EINTR retry written once.
#include "core/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tvo::core {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

void FileDescriptor::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::size_t> FileDescriptor::readSome(char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Error{"read " + name_ + ": " + std::strerror(errno)};
  }
}

Result<std::string> FileDescriptor::readAll(std::size_t limit) {
  // Grown a chunk at a time, so that a small file costs a small buffer whatever the limit.
  constexpr std::size_t kChunkBytes = 4096;
  std::string text;
  while (text.size() < limit) {
    const std::size_t had = text.size();
    text.resize(had + std::min(kChunkBytes, limit - had));
    Result<std::size_t> got = readSome(text.data() + had, text.size() - had);
    if (!got) return std::move(got).error();
    text.resize(had + *got);
    if (*got == 0) break;
  }
  return text;
}

Result<FileDescriptor> openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"open " + path + ": " + std::strerror(errno)};
  return FileDescriptor(fd, path);
}

}  // namespace tvo::core
