// Reads the TLS capability flag from the first bytes of a database server's greeting.
#include "db/server_greeting.h"

#include <cstring>

namespace tvo::db {
namespace {

// The greeting's packet header: three bytes of length and a sequence number.
constexpr std::size_t kHeaderBytes = 4;
constexpr unsigned char kProtocolVersion = 10;
// After the server's version text: connection id (4), first scramble part (8), filler (1), then
// the lower two bytes of the capability flags.
constexpr std::size_t kFlagsOffsetAfterVersion = 13;
constexpr unsigned kClientSsl = 0x0800;

}  // namespace

std::optional<bool> greetingOffersTls(const unsigned char* bytes, std::size_t size) {
  if (size <= kHeaderBytes) return std::nullopt;
  if (bytes[kHeaderBytes] != kProtocolVersion) return false;
  const unsigned char* versionEnd =
      static_cast<const unsigned char*>(std::memchr(bytes + kHeaderBytes + 1, '\0', size - kHeaderBytes - 1));
  if (versionEnd == nullptr) return std::nullopt;
  const std::size_t flags = static_cast<std::size_t>(versionEnd - bytes) + 1 + kFlagsOffsetAfterVersion;
  if (flags + 2 > size) return std::nullopt;
  const unsigned lowerFlags = bytes[flags] | (static_cast<unsigned>(bytes[flags + 1]) << 8);
  return (lowerFlags & kClientSsl) != 0;
}

}  // namespace tvo::db
