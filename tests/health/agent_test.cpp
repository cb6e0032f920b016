// The endpoint inside the real agent: it serves while the jobs run, and a port held by another
// process ends only the listener, with nothing logged but the start line.
#include "support/agent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <ctime>
#include <string>

#include "health/client.h"
#include "health/taken_port.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

constexpr std::string_view kListening = " - Listening on port 8181 for health check\n";

// Local second 0 half a minute away, so that no job comes due while a test of a few seconds runs.
AgentSetup agentSetup() {
  return {
      .args = {"--verbose"}, .env = {"TVO_DB_PASSWORD=unused"}, .zone = zoneWithSecondZeroAt(std::time(nullptr) + 30)};
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(HealthAgent, AnswersFromTheRunningAgent) {
  AgentRun agent(agentSetup());
  ASSERT_TRUE(waitForPort());
  auto response = exchange("POST / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, R"({"success":true})");
  EXPECT_TRUE(agent.running());
  EXPECT_EQ(count(agent.log(), kListening), 1u);
}

TEST(HealthAgent, GoesOnWithoutTheEndpointWhenThePortIsTaken) {
  TakenPort holder(AF_INET6);
  AgentRun agent(agentSetup());
  EXPECT_FALSE(agent.waitFor(std::chrono::seconds(2))) << "the agent must keep running";
  const std::string out = agent.out();
  EXPECT_EQ(count(out, kListening), 1u) << out;
  EXPECT_EQ(count(out, "8181"), 1u) << out;
  EXPECT_EQ(count(out, "[FATAL]"), 0u) << out;
  EXPECT_EQ(agent.err(), "");
}

}  // namespace
}  // namespace tvo::test
