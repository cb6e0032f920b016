// Reads the database server's greeting on a connection of its own and tells whether it offers TLS.
#include "db/server_greeting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_descriptor.h"
#include "db/socket_wait.h"

namespace tvo::db {
namespace {

// The greeting's packet header: three bytes of length and a sequence number.
constexpr std::size_t kHeaderBytes = 4;
constexpr unsigned char kProtocolVersion = 10;
// After the server's version text: connection id (4), first scramble part (8), filler (1), then
// the lower two bytes of the capability flags.
constexpr std::size_t kFlagsOffsetAfterVersion = 13;
constexpr unsigned kClientSsl = 0x0800;

long long nowMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int millisecondsUntil(long long deadline) {
  const long long left = deadline - nowMilliseconds();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::optional<bool> greetingOffersTls(const unsigned char* bytes, std::size_t size) {
  if (size <= kHeaderBytes) return std::nullopt;
  if (bytes[kHeaderBytes] != kProtocolVersion) return false;
  const unsigned char* versionEnd = static_cast<const unsigned char*>(
      std::memchr(bytes + kHeaderBytes + 1, '\0', size - kHeaderBytes - 1));
  if (versionEnd == nullptr) return std::nullopt;
  const std::size_t flags = static_cast<std::size_t>(versionEnd - bytes) + 1 + kFlagsOffsetAfterVersion;
  if (flags + 2 > size) return std::nullopt;
  const unsigned lowerFlags = bytes[flags] | (static_cast<unsigned>(bytes[flags + 1]) << 8);
  return (lowerFlags & kClientSsl) != 0;
}

core::Result<bool> serverOffersTls(const char* host, unsigned port, unsigned timeoutSeconds) {
  const long long deadline = nowMilliseconds() + static_cast<long long>(timeoutSeconds) * 1000;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) return false;
  core::FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    if (waitForSocket(probe.get(), 0, millisecondsUntil(deadline)) < 1) return false;
  }
  // A greeting is some 80 bytes; a longer version text than this leaves no greeting to read.
  std::array<unsigned char, 512> greeting{};
  std::size_t have = 0;
  for (;;) {
    if (std::optional<bool> offered = greetingOffersTls(greeting.data(), have)) return *offered;
    if (have == greeting.size()) return false;
    const int ready = waitForSocket(probe.get(), 1, millisecondsUntil(deadline));
    if (ready == 0) {
      return core::Error{"no greeting from the database server at " + std::string(host) + ":" + std::to_string(port) +
                         " within " + std::to_string(timeoutSeconds) + " s"};
    }
    if (ready < 0) return false;
    const ssize_t got = ::recv(probe.get(), greeting.data() + have, greeting.size() - have, 0);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    }
  }
}

}  // namespace tvo::db
