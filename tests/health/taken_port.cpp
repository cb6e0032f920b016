// Takes the health port before the program under test tries to.
#include "health/taken_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "health/client.h"

namespace tvo::test {

// Binds a listening TCP socket to the health port on construction and holds it until destruction.
// Any family but AF_INET6 is set up as IPv4.
TakenPort::TakenPort(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Zeroed storage leaves the address at the wildcard.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kHealthPort);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kHealthPort);
    length = sizeof *v4;
  }
  // A destructor does not run for an object whose constructor threw, so the descriptor is closed
  // here.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot take port 8181");
  }
}

TakenPort::~TakenPort() { ::close(fd_); }

}  // namespace tvo::test
