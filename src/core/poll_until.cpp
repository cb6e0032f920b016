// Waits for a descriptor to become ready until a deadline.
#include "core/poll_until.h"

#include <poll.h>

#include <algorithm>
#include <limits>

#include "core/file_descriptor.h"

namespace tvo::core {

int pollUntil(int fd, short events, std::optional<Deadline> deadline, short& revents) {
  pollfd watched{.fd = fd, .events = events, .revents = 0};
  const int ready = retryOnSignal([&] {
    int timeout = -1;
    if (deadline) {
      // Rounded up: a wait rounded down would wake before the deadline and report it as passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(
          std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
    }
    return ::poll(&watched, 1, timeout);
  });
  revents = watched.revents;
  return ready;
}

}  // namespace tvo::core
