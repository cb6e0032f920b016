// The agent binary with a standard output that takes nothing or refuses every line: the health
// check still comes up, a fatal error still ends the process, and the log file keeps every line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/stuck_pipe.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;
using SystemTime = std::chrono::system_clock::time_point;

// Without a database in the namespace, every check fails at second 0 and the agent ends.
class AgentLog : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getpid(), 1) << "needs the private namespaces of netns-run"; }

  // The agent with its local second 0 about three seconds ahead, or (away) half a minute off.
  Process start(ProcessSpec launch, bool verbose, bool away = false) {
    const std::time_t now = std::time(nullptr);
    secondZero = std::chrono::system_clock::from_time_t(now + (away ? 30 : 3));
    launch.argv = {TVO_AGENT_PATH, "-l", dir / "agent.log"};
    if (verbose) launch.argv.push_back("--verbose");
    launch.extraEnv = {"TVO_DB_PASSWORD=Test1234pass5",
                       "TZ=" + zoneWithSecondZeroAt(std::chrono::system_clock::to_time_t(secondZero))};
    return Process::start(launch);
  }

  std::string log() const { return readFile(dir / "agent.log"); }

  TempDir dir;
  SystemTime secondZero;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

// A real client's view of the endpoint.
bool healthCheckAnswers(const TempDir& dir) {
  ProcessSpec curl;
  curl.argv = {"/usr/bin/curl", "-s", "--max-time", "1", "-X", "POST", "http://127.0.0.1:8181/"};
  curl.stdoutPath = dir / "curl.out";
  std::remove(curl.stdoutPath.c_str());
  return runToEnd(curl) == 0 && readFile(curl.stdoutPath) == R"({"success":true})";
}

// Standard output and standard error on one pipe, full and never read, as a stuck journal
// leaves them: the start line costs one bounded wait, then the listener serves.
TEST_F(AgentLog, StuckOutputStillLetsTheHealthCheckComeUp) {
  StuckPipe stuck;
  ProcessSpec launch;
  launch.stdoutFd = stuck.writeEnd();
  launch.stderrFd = stuck.writeEnd();
  const auto started = std::chrono::steady_clock::now();
  Process agent = start(launch, true, true);
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - started < 10s && agent.running()) {
    answered = healthCheckAnswers(dir);
    if (!answered) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(answered) << "no answer within 10 s; log:\n" << log();
  EXPECT_NE(log().find(" - Listening on port 8181 for health check\n"), std::string::npos) << log();
}

// The same stuck output without --verbose: the first line is the fatal one of second 0, and it
// ends the process all the same, with the reason in the log file.
TEST_F(AgentLog, StuckOutputStillEndsTheAgentOnAFatalError) {
  StuckPipe stuck;
  ProcessSpec launch;
  launch.stdoutFd = stuck.writeEnd();
  launch.stderrFd = stuck.writeEnd();
  Process agent = start(launch, false);
  const std::optional<int> status = agent.waitFor(20s);
  const double afterSecondZero = std::chrono::duration<double>(std::chrono::system_clock::now() - secondZero).count();
  ASSERT_EQ(status, 1) << log();
  EXPECT_LT(afterSecondZero, 15.0);
  const std::string file = log();
  EXPECT_NE(file.find("[FATAL]: "), std::string::npos) << file;
  EXPECT_NE(file.find(" - Can't connect to server on '127.0.0.1'"), std::string::npos) << file;
}

// Standard output that refuses every line: each line still reaches the log file, and standard
// error gets one report per line, and the fatal line itself.
TEST_F(AgentLog, RefusingStdoutLeavesEveryLineInTheFile) {
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"closed", "Bad file descriptor"}, Case{"/dev/full", "No space left on device"},
                        Case{"reader gone", "Broken pipe"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "agent.log");
    ProcessSpec launch;
    launch.stderrPath = dir / "stderr";
    std::filesystem::remove(launch.stderrPath);
    int readerGone[2] = {-1, -1};
    const std::string name = c.name;
    if (name == "closed") launch.closeStdout = true;
    if (name == "/dev/full") launch.stdoutPath = "/dev/full";
    if (name == "reader gone") {
      ASSERT_EQ(::pipe2(readerGone, O_CLOEXEC), 0);
      ::close(readerGone[0]);
      launch.stdoutFd = readerGone[1];
    }
    Process agent = start(launch, true);
    if (readerGone[1] >= 0) ::close(readerGone[1]);
    ASSERT_EQ(agent.waitFor(20s), 1) << log();

    const std::vector<std::string> written = lines(log());
    ASSERT_GE(written.size(), 2u) << log();
    EXPECT_NE(written.front().find(" - Listening on port 8181 for health check"), std::string::npos);
    EXPECT_EQ(written.back().rfind("[FATAL]: ", 0), 0u) << written.back();
    const std::string report = std::string("Failed to write to log, write /dev/stdout: ") + c.reason;
    // The fatal line, refused by standard output, is on standard error after its report.
    std::vector<std::string> expected(written.size(), report);
    expected.push_back(written.back());
    EXPECT_EQ(lines(readFile(dir / "stderr")), expected);
  }
}

}  // namespace
}  // namespace tvo::test
