// The descriptor's moves, its close, and its reads and writes, each call retried on EINTR.
#include "core/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tvo::core {

// The source is left with -1, so only the new object can close the descriptor; owned_ moves along,
// so a borrowed one stays borrowed.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), owned_(other.owned_) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and lose its number.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    owned_ = other.owned_;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

FileDescriptor FileDescriptor::borrowed(int fd, std::string name) noexcept {
  FileDescriptor descriptor(fd, std::move(name));
  descriptor.owned_ = false;
  return descriptor;
}

void FileDescriptor::close() noexcept {
  // A borrowed descriptor is only forgotten here; the reset to -1 makes a second close harmless.
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
}

Result<std::size_t> FileDescriptor::readSome(char* into, std::size_t size) {
  const ssize_t got = retryOnSignal([&] { return ::read(fd_, into, size); });
  if (got < 0) return Error{"read " + name_ + ": " + std::strerror(errno)};
  return static_cast<std::size_t>(got);
}

Result<std::string> FileDescriptor::readAll(std::size_t limit) {
  // Grown a chunk at a time, so that a small file costs a small buffer whatever the limit.
  constexpr std::size_t kChunkBytes = 4096;
  std::string text;
  while (text.size() < limit) {
    const std::size_t had = text.size();
    // With a limit of 5000 and full reads, the first pass asks for 4096 bytes and the second for
    // 904; what lies beyond the limit stays unread, without an error.
    text.resize(had + std::min(kChunkBytes, limit - had));
    Result<std::size_t> got = readSome(text.data() + had, text.size() - had);
    if (!got) return std::move(got).error();
    // Cuts off the part of the chunk that the read did not fill; a short read is not the end, so
    // the loop goes on until one returns 0.
    text.resize(had + *got);
    if (*got == 0) break;
  }
  return text;
}

Result<std::size_t> FileDescriptor::writeSome(std::string_view bytes) {
  const ssize_t written = retryOnSignal([&] { return ::write(fd_, bytes.data(), bytes.size()); });
  if (written < 0) return Error{std::strerror(errno)};
  // An error rather than a count of 0, since writeAll would otherwise repeat the same write for
  // ever.
  if (written == 0 && !bytes.empty()) return Error{"short write"};
  return static_cast<std::size_t>(written);
}

std::optional<WriteFailure> FileDescriptor::writeAll(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    Result<std::size_t> written = writeSome(bytes.substr(taken));
    // The count covers the earlier writes alone, as a failed writeSome took nothing.
    if (!written) return WriteFailure{std::move(written).error().text, false, taken};
    taken += *written;
  }
  return std::nullopt;
}

Result<FileDescriptor> openForReading(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs that the process executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"open " + path + ": " + std::strerror(errno)};
  return FileDescriptor(fd, path);
}

}  // namespace tvo::core
