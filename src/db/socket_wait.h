// The client library's wait for a socket to become ready, keeping the real cause of a failed connect.
#pragma once

namespace tvo::db {

// For MARIADB_OPT_IO_WAIT. With a connect time-out the library connects without blocking, and
// connect() leaves errno at EINPROGRESS; when the attempt then fails, the library's own wait
// returns "ready" and the message reports that EINPROGRESS (115) rather than, say, a refusal
// (111). This wait takes the socket's pending error itself and hands it over in errno, so the
// message names what happened. Returns poll's count: 1 ready, 0 timed out, -1 failed (errno).
int waitForSocket(int socket, char isRead, int timeoutMilliseconds);

}  // namespace tvo::db
