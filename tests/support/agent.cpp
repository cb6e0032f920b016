// Runs the built tvo-agent and tvo-report for the tests, whose paths only this file knows.
#include "support/agent.h"

#include <stdexcept>
#include <thread>

namespace tvo::test {
namespace {

std::string pathOf(Binary binary) { return binary == Binary::Agent ? TVO_AGENT_PATH : TVO_REPORT_PATH; }

}  // namespace

AgentRun::AgentRun(AgentSpec spec) {
  if (spec.dir.empty()) {
    dir_ = ownDir_.emplace().path();
  } else {
    dir_ = spec.dir;
  }
  ProcessSpec launch;
  launch.program = pathOf(spec.binary);
  launch.argv = {spec.invokedAs.empty() ? launch.program : spec.invokedAs};
  if (spec.binary == Binary::Agent && !spec.log.empty()) {
    logPath_ = spec.log.front() == '/' ? spec.log : dir_ + "/" + spec.log;
    launch.argv.insert(launch.argv.end(), {"-l", logPath_});
  }
  launch.argv.insert(launch.argv.end(), spec.args.begin(), spec.args.end());
  launch.extraEnv = std::move(spec.env);
  if (!spec.zone.empty()) launch.extraEnv.push_back("TZ=" + spec.zone);
  launch.stdoutPath = spec.stdoutPath.empty() ? dir_ + "/stdout" : spec.stdoutPath;
  launch.stderrPath = dir_ + "/stderr";
  launch.closeStdout = spec.closeStdout;
  launch.stdoutFd = spec.stdoutFd;
  launch.stderrFd = spec.stderrFd;
  process_.emplace(Process::start(launch));
}

std::string AgentRun::log() const { return logPath_.empty() ? std::string() : readFile(logPath_); }
std::string AgentRun::out() const { return readFile(dir_ + "/stdout"); }
std::string AgentRun::err() const { return readFile(dir_ + "/stderr"); }

int AgentRun::exitStatus(std::chrono::milliseconds timeout) {
  const std::optional<int> status = process_->waitFor(timeout);
  if (!status) throw std::runtime_error("the run in " + dir_ + " still goes on at the deadline");
  return *status;
}

bool AgentRun::waitForLog(const std::vector<std::string>& texts, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string content = log();
    bool all = true;
    for (const std::string& text : texts) all = all && content.find(text) != std::string::npos;
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline || !running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tvo::test
