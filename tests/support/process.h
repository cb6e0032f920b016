// Runs programs from tests and cleans up after them: child processes, output files, temporary directories.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvo::test {

struct ProcessSetup {
  std::vector<std::string> argv;      // argv[0] is the program path as invoked
  std::vector<std::string> extraEnv;  // "NAME=value", added to (or replacing in) this environment
  std::vector<std::string> unsetEnv;  // names removed from the child's environment
  std::string stdoutPath = "/dev/null";
  std::string stderrPath = "/dev/null";
  bool closeStdout = false;  // start the child with descriptor 1 closed
  int stdoutFd = -1;         // a descriptor of this process for the child's 1, instead of the path
  int stderrFd = -1;         // the same for its 2
  std::string program = "";  // the file run, where argv[0] only names it; empty: argv[0]
};

// A child process that is killed and reaped when this object goes away.
class Process {
 public:
  static Process start(const ProcessSetup& launch);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal for a killed child), or nothing when it still runs at the deadline.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  bool running();
  void signal(int number);

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// Runs a command to its end and returns its exit status; output goes where the launch says.
int runToEnd(const ProcessSetup& launch, std::chrono::milliseconds timeout = std::chrono::seconds(60));

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A fresh directory under /tmp, removed with everything in it when the object goes away. A
// removal that fails, or a mount still inside it, fails the running test.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tvo::test
