// Waits for the client library's socket with poll, reports a pending socket error through errno, and reads the
// greeting's TLS offer.
#include "db/socket_wait.h"

#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include "core/poll_until.h"
#include "db/server_greeting.h"

namespace tvo::db {
namespace {

// The connection whose connect runs on this thread and still awaits the server's greeting.
thread_local st_mysql* awaitingGreeting = nullptr;

// poll() for one event until the deadline (none: as long as it takes); ETIMEDOUT on time-out.
int pollOrTimedOut(int socket, short events, std::optional<core::Deadline> deadline, short& revents) {
  const int ready = core::pollUntil(socket, events, deadline, revents);
  if (ready == 0) errno = ETIMEDOUT;
  return ready;
}

// Peeks at the greeting until its TLS flag can be told, and turns TLS on when it is offered.
// Returns 0 (ETIMEDOUT) when nothing telling has come by the deadline; otherwise 1, leaving
// whatever else happened (the peer closed, an error packet) for the library to read and report.
int chooseTls(st_mysql* connection, int socket, std::optional<core::Deadline> deadline) {
  std::array<unsigned char, 512> greeting{};
  for (;;) {
    short revents = 0;
    if (pollOrTimedOut(socket, POLLIN, deadline, revents) <= 0) return 0;
    const ssize_t got = ::recv(socket, greeting.data(), greeting.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) return 1;
    const std::optional<bool> offered = greetingOffersTls(greeting.data(), static_cast<std::size_t>(got));
    if (offered) {
      if (*offered) {
        // Encryption only (the certificate check was turned off before the connect): the peer
        // is the panel's own server on loopback, whose certificate is usually self-signed and
        // names no host to check; who answers on 127.0.0.1:3306 is trusted as it is without TLS.
        // A failed TLS handshake ends the connect with an error; the login never goes on in
        // clear.
        const my_bool useTls = 1;
        mysql_options(connection, MYSQL_OPT_SSL_ENFORCE, &useTls);
      }
      return 1;
    }
    if (static_cast<std::size_t>(got) == greeting.size()) return 1;
    // Part of the greeting is there; the rest follows within moments.
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

int waitForSocket(int socket, char isRead, int timeoutMilliseconds) {
  std::optional<core::Deadline> deadline;
  if (timeoutMilliseconds >= 0)
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  short revents = 0;
  const int ready = pollOrTimedOut(socket, isRead ? POLLIN : POLLOUT, deadline, revents);
  if (ready <= 0) return ready;
  if ((revents & POLLERR) != 0) {
    // Reading SO_ERROR clears it, so the library must not take this socket for connected.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
    if (pending != 0) {
      errno = pending;
      return -1;
    }
  }
  // The first wait for writing is the connect's: the connection now stands, the greeting is next.
  // A wait for reading first means connect() needed none, and the library reads the greeting
  // already: too late to choose, the connection stays plain.
  if (isRead) awaitingGreeting = nullptr;
  if (awaitingGreeting != nullptr) {
    st_mysql* connection = awaitingGreeting;
    awaitingGreeting = nullptr;
    return chooseTls(connection, socket, deadline);
  }
  return ready;
}

TlsWhenOffered::TlsWhenOffered(st_mysql* connection) noexcept { awaitingGreeting = connection; }

TlsWhenOffered::~TlsWhenOffered() { awaitingGreeting = nullptr; }

}  // namespace tvo::db
