// Runs the built tvo-agent and tvo-report for the tests, whose paths only this file knows.
#include "support/agent.h"

#include <stdexcept>
#include <thread>

namespace tvo::test {
namespace {

// Maps an AgentSetup to a ProcessSetup and starts the child within the constructor; the other
// members wait for it or read back the files it wrote. All default paths hang off dir_, which is
// either the caller's directory or a temporary one owned by the run. out() reads the file there
// even when the setup sends standard output to another path or descriptor.
std::string pathOf(Binary binary) { return binary == Binary::Agent ? TVO_AGENT_PATH : TVO_REPORT_PATH; }

}  // namespace

AgentRun::AgentRun(AgentSetup setup) {
  if (setup.dir.empty()) {
    // ownDir_ is declared before process_, so the child is killed and reaped before its directory
    // is removed.
    dir_ = ownDir_.emplace().path();
  } else {
    dir_ = setup.dir;
  }
  ProcessSetup launch;
  launch.program = pathOf(setup.binary);
  launch.argv = {setup.invokedAs.empty() ? launch.program : setup.invokedAs};
  // For tvo-report logPath_ stays empty, and log() then returns an empty string without reading a
  // file.
  if (setup.binary == Binary::Agent && !setup.log.empty()) {
    logPath_ = setup.log.front() == '/' ? setup.log : dir_ + "/" + setup.log;
    launch.argv.insert(launch.argv.end(), {"-l", logPath_});
  }
  launch.argv.insert(launch.argv.end(), setup.args.begin(), setup.args.end());
  launch.extraEnv = std::move(setup.env);
  if (!setup.zone.empty()) launch.extraEnv.push_back("TZ=" + setup.zone);
  launch.stdoutPath = setup.stdoutPath.empty() ? dir_ + "/stdout" : setup.stdoutPath;
  // Process::start appends to these files, so a second run in the same dir adds to the first one's
  // output.
  launch.stderrPath = dir_ + "/stderr";
  launch.closeStdout = setup.closeStdout;
  launch.stdoutFd = setup.stdoutFd;
  launch.stderrFd = setup.stderrFd;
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
    // A log file that does not exist yet reads as empty, which counts as texts not found, not as
    // an error.
    for (const std::string& text : texts) all = all && content.find(text) != std::string::npos;
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline || !running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tvo::test
