// The shipped logrotate configuration against the real agent: the agent opens its log once with
// O_APPEND and never reopens it, so after a rotation its next line must land at offset 0 of the
// truncated file, with no hole of zero bytes in front of it.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/agent.h"
#include "support/process.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the configuration lacks: " + from);
  text.replace(at, from.size(), to);
}

// The shipped file, pointed at a scratch directory that root owns, so it rotates as root there.
std::string configFor(const std::string& directory) {
  std::string config = readFile(TVO_LOGROTATE_CONFIG);
  replaceOnce(config, "/var/log/tvo-agent/", directory + "/");
  replaceOnce(config, "su tvo-agent tvo-agent", "su root root");
  return config;
}

class LogRotation : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir_ / "logrotate.conf", configFor(dir_.path())); }

  int rotate() {
    ProcessSetup logrotate;
    logrotate.argv = {TVO_LOGROTATE, "-f", "-s", dir_ / "state", dir_ / "logrotate.conf"};
    logrotate.stderrPath = dir_ / "logrotate.err";
    return runToEnd(logrotate);
  }

  std::string rotateErrors() { return readFile(dir_ / "logrotate.err"); }

  TempDir dir_;
};

TEST_F(LogRotation, RunningAgentWritesAtStartOfTruncatedFile) {
  const std::string log = dir_ / "agent.log";
  const std::string first = dir_ / "agent.log.1";
  // No database in this namespace: the checks at the coming second 0 end the agent with a fatal
  // line, written through the descriptor it has held since before the rotation.
  AgentRun agent({.args = {"--verbose"},
                  .env = {"TVO_DB_PASSWORD=Rotate1234567"},
                  .zone = zoneWithSecondZeroAt(std::time(nullptr) + 8),
                  .dir = dir_.path()});
  ASSERT_TRUE(agent.waitForLog({"Listening on port 8181 for health check"}, 5s)) << agent.err();

  ASSERT_EQ(rotate(), 0) << rotateErrors();
  ASSERT_TRUE(agent.running()) << "second 0 came before the rotation";
  EXPECT_NE(readFile(first).find("Listening on port 8181 for health check"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(log), 0u);

  ASSERT_EQ(agent.waitFor(30s), 1) << agent.err();
  const std::string fresh = readFile(log);
  EXPECT_EQ(fresh.rfind("[FATAL]: ", 0), 0u) << "the line after the rotation is not at offset 0";
  EXPECT_EQ(fresh.find('\0'), std::string::npos) << "a hole in front of the new line";
  EXPECT_EQ(readFile(first).find("[FATAL]"), std::string::npos);

  // The next rotation compresses the older copy and keeps the newest one plain (delaycompress).
  ASSERT_EQ(rotate(), 0) << rotateErrors();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "agent.log.2.gz"));
  EXPECT_EQ(readFile(first), fresh);
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
}

}  // namespace
}  // namespace tvo::test
