// Writes to a descriptor that may stop draining without hanging.
#include "core/bounded_write.h"

#include <limits.h>
#include <poll.h>

namespace tvo::core {

std::optional<WriteFailure> writeBefore(int fd, std::string_view bytes, Deadline deadline) {
  FileDescriptor out = FileDescriptor::borrowed(fd);
  const std::size_t total = bytes.size();
  while (!bytes.empty()) {
    // Ready, or an error condition that the write will name.
    short seen = 0;
    if (pollUntil(fd, POLLOUT, deadline, seen) == 0) return WriteFailure{"timed out", true, total - bytes.size()};
    // At most PIPE_BUF at a time: a pipe that polls writable takes that much without blocking,
    // where a longer write could block until the reader drains.
    Result<std::size_t> written = out.writeSome(bytes.substr(0, PIPE_BUF));
    if (!written) return WriteFailure{std::move(written).error().text, false, total - bytes.size()};
    bytes.remove_prefix(*written);
  }
  return std::nullopt;
}

}  // namespace tvo::core
