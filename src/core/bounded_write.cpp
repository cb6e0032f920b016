// Writes to a descriptor that may stop draining without hanging.
#include "core/bounded_write.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvo::core {
namespace {

// True when the descriptor is ready for a write, or has an error condition that a write will
// name; false when the deadline passed first.
bool waitWritable(int fd, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wanted{fd, POLLOUT, 0};
    int ready = ::poll(&wanted, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;
  }
}

}  // namespace

std::optional<WriteFailure> writeBefore(int fd, std::string_view bytes, Deadline deadline) {
  const std::size_t total = bytes.size();
  while (!bytes.empty()) {
    if (!waitWritable(fd, deadline)) return WriteFailure{"timed out", true, total - bytes.size()};
    // At most PIPE_BUF at a time: a pipe that polls writable takes that much without blocking,
    // where a longer write could block until the reader drains.
    ssize_t written = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return WriteFailure{std::strerror(errno), false, total - bytes.size()};
    if (written == 0) return WriteFailure{"short write", false, total - bytes.size()};
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace tvo::core
