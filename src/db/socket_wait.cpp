// Waits for the client library's socket with poll and reports a pending socket error through errno.
#include "db/socket_wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

namespace tvo::db {
namespace {

long long nowMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int waitForSocket(int socket, char isRead, int timeoutMilliseconds) {
  pollfd watched{.fd = socket, .events = static_cast<short>(isRead ? POLLIN : POLLOUT), .revents = 0};
  const long long deadline = nowMilliseconds() + timeoutMilliseconds;
  int ready;
  for (;;) {
    int remaining = timeoutMilliseconds < 0 ? -1 : static_cast<int>(deadline - nowMilliseconds());
    if (timeoutMilliseconds >= 0 && remaining < 0) remaining = 0;
    ready = ::poll(&watched, 1, remaining);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready == 0) {
    errno = ETIMEDOUT;
    return 0;
  }
  if (ready < 0 || (watched.revents & POLLERR) == 0) return ready;
  // Reading SO_ERROR clears it, so the library must not take this socket for connected.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
  if (pending == 0) return ready;
  errno = pending;
  return -1;
}

}  // namespace tvo::db
