// The TLS flag read from a database server's greeting: complete, cut short, and not a greeting.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/server_greeting.h"

namespace tvo::db {
namespace {

// A protocol 10 greeting up to the lower capability flags: header, version, connection id,
// scramble, filler, flags (little-endian).
std::string greeting(const std::string& version, unsigned char lowFlags, unsigned char highFlags) {
  std::string payload = std::string(1, '\x0a') + version + '\0' + std::string(4, '\x07') + "scramble" + '\0';
  payload += static_cast<char>(lowFlags);
  payload += static_cast<char>(highFlags);
  return std::string{static_cast<char>(payload.size()), 0, 0, 0} + payload;
}

TEST(ServerGreeting, TellsWhetherTlsIsOffered) {
  const std::string withTls = greeting("9.7.4-2", 0xff, 0xff);
  const std::string withoutTls = greeting("10.11.19-MariaDB-0+deb12u1", 0xff, 0xf7);
  const struct {
    const char* name;
    std::string bytes;
    std::optional<bool> offered;
  } cases[] = {
      {"TLS offered", withTls, true},
      {"TLS not offered", withoutTls, false},
      {"flags still missing", withTls.substr(0, withTls.size() - 1), std::nullopt},
      {"version still open", withTls.substr(0, 8), std::nullopt},
      {"header only", withTls.substr(0, 4), std::nullopt},
      {"nothing yet", "", std::nullopt},
      {"error packet", std::string("\x17\x00\x00\x00\xff\x69\x04Too many connections", 27), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(greetingOffersTls(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.offered);
  }
}

}  // namespace
}  // namespace tvo::db
