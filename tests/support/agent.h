// The built tvo-agent or tvo-report run from a test, its output and log read back, ended with the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tvo::test {

enum class Binary { Agent, Report };

struct AgentSetup {
  Binary binary = Binary::Agent;
  std::vector<std::string> args = {};  // the command line after the program name (and the agent's "-l <log>")
  std::vector<std::string> env = {};   // "NAME=value", added to this process's environment
  std::string zone = "";               // the TZ value; empty: this process's own
  // The agent's log file, given as "-l <log>" in front of args: relative names are in the run's
  // directory; empty: no -l at all. tvo-report has none.
  std::string log = "agent.log";
  // Where the files "stdout", "stderr" and a relative log go; empty: a temporary directory of the run's own.
  std::string dir = "";
  std::string invokedAs = "";  // argv[0] in place of the binary's path; the built binary runs all the same
  // Standard output and error elsewhere than the run's files, as in ProcessSetup.
  std::string stdoutPath = "";
  bool closeStdout = false;
  int stdoutFd = -1;
  int stderrFd = -1;
};

// One run of a binary, started when made; killed by its PID and reaped when it goes away.
class AgentRun {
 public:
  explicit AgentRun(AgentSetup setup);

  std::string log() const;
  std::string out() const;
  std::string err() const;

  pid_t pid() const { return process_->pid(); }
  bool running() { return process_->running(); }
  // The exit status, or nothing while it still runs at the deadline.
  std::optional<int> waitFor(std::chrono::milliseconds timeout) { return process_->waitFor(timeout); }
  // The exit status of a run that must end by the deadline; throws when it does not.
  int exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Waits until the log holds every one of the texts; false at the deadline or when the run ends first.
  bool waitForLog(const std::vector<std::string>& texts, std::chrono::milliseconds timeout);

 private:
  std::optional<TempDir> ownDir_;
  std::string dir_;
  std::string logPath_;
  std::optional<Process> process_;
};

}  // namespace tvo::test
