// The endpoint inside the real agent: it serves while the jobs run, and a port held by another
// process ends only the listener, with nothing logged but the start line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "health/client.h"
#include "support/process.h"

namespace tvo::test {
namespace {

constexpr std::string_view kListening = " - Listening on port 8181 for health check\n";

// A zone whose local second is about 30 now, so that no job comes due at second 0 while a test
// of a few seconds runs.
std::string zoneAwayFromSecondZero() {
  long shift = (90 - static_cast<long>(std::time(nullptr) % 60)) % 60;
  return "TZ=XXX-0:00:" + std::to_string(shift);
}

ProcessSpec agentSpec(const TempDir& dir) {
  return {{TVO_AGENT, "--verbose", "--logfile", dir / "agent.log"},
          {zoneAwayFromSecondZero(), "TVO_DB_PASSWORD=unused"},
          {},
          dir / "stdout",
          dir / "stderr"};
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

TEST(HealthAgent, AnswersFromTheRunningAgent) {
  TempDir dir;
  Process agent = Process::start(agentSpec(dir));
  ASSERT_TRUE(waitForPort());
  auto response = exchange("POST / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"success":true})");
  EXPECT_TRUE(agent.running());
  EXPECT_EQ(count(readFile(dir / "agent.log"), kListening), 1u);
}

TEST(HealthAgent, GoesOnWithoutTheEndpointWhenThePortIsTaken) {
  int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(kHealthPort);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 8), 0);

  TempDir dir;
  Process agent = Process::start(agentSpec(dir));
  EXPECT_FALSE(agent.waitFor(std::chrono::seconds(2))) << "the agent must keep running";
  const std::string out = readFile(dir / "stdout");
  EXPECT_EQ(count(out, kListening), 1u) << out;
  EXPECT_EQ(count(out, "8181"), 1u) << out;
  EXPECT_EQ(count(out, "[FATAL]"), 0u) << out;
  EXPECT_EQ(readFile(dir / "stderr"), "");
  ::close(holder);
}

}  // namespace
}  // namespace tvo::test
