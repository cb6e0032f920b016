// Writes to a descriptor that may stop draining without hanging.
#include "core/bounded_write.h"

#include <limits.h>
#include <poll.h>

#include <algorithm>

namespace tvo::core {
namespace {

// True when the descriptor is ready for a write, or has an error condition that a write will
// name; false when the deadline passed first.
bool waitWritable(int fd, Deadline deadline) {
  // Each try waits only for what is left of the time.
  const int ready = retryOnSignal([&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wanted{fd, POLLOUT, 0};
    return ::poll(&wanted, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
  });
  return ready != 0;
}

}  // namespace

std::optional<WriteFailure> writeBefore(int fd, std::string_view bytes, Deadline deadline) {
  FileDescriptor out = FileDescriptor::borrowed(fd);
  const std::size_t total = bytes.size();
  while (!bytes.empty()) {
    if (!waitWritable(fd, deadline)) return WriteFailure{"timed out", true, total - bytes.size()};
    // At most PIPE_BUF at a time: a pipe that polls writable takes that much without blocking,
    // where a longer write could block until the reader drains.
    Result<std::size_t> written = out.writeSome(bytes.substr(0, PIPE_BUF));
    if (!written) return WriteFailure{std::move(written).error().text, false, total - bytes.size()};
    bytes.remove_prefix(*written);
  }
  return std::nullopt;
}

}  // namespace tvo::core
