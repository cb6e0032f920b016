// The client library's wait for its socket: the connect's real error, and TLS chosen from the server's greeting.
#pragma once

struct st_mysql;

namespace tvo::db {

// For MARIADB_OPT_IO_WAIT. With a connect time-out the library connects without blocking, and
// connect() leaves errno at EINPROGRESS; when the attempt then fails, the library's own wait
// returns "ready" and the message reports that EINPROGRESS (115) rather than, say, a refusal
// (111). This wait takes the socket's pending error itself and hands it over in errno, so the
// message names what happened. Returns poll's count: 1 ready, 0 timed out, -1 failed (errno).
int waitForSocket(int socket, char isRead, int timeoutMilliseconds);

// For the length of one connect on this thread: once the connection stands, the wait above reads
// the server's greeting before the library does (without taking it) and turns TLS on for this
// connection when the server offers it. The library cannot be asked for that itself: told to
// use TLS, it goes on in clear where the server has none, and its SHA-256 login methods then
// send the password unencrypted. A server that takes the connection and sends no greeting
// within the connect time-out ends the connect as timed out.
class TlsWhenOffered {
 public:
  explicit TlsWhenOffered(st_mysql* connection) noexcept;
  TlsWhenOffered(const TlsWhenOffered&) = delete;
  TlsWhenOffered& operator=(const TlsWhenOffered&) = delete;
  ~TlsWhenOffered();
};

}  // namespace tvo::db
