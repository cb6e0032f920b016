// Child processes for the tests: started with a chosen environment and output, always killed and reaped.
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Forks and execs children from prepared argument and environment arrays, then follows each by PID
// until its status is collected. status_ is the state the Process methods share: once waitFor()
// has reaped the child it holds the decoded result, and signal() and the destructor then leave the
// PID alone, since the kernel may give it to another process. running() and runToEnd() are built
// on waitFor(). TempDir checks the mount table before it deletes its tree.
extern char** environ;

namespace tvo::test {
namespace {

// The mount points at or below path in this process's mount table, as the table writes them.
std::string mountsUnder(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string found;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    // The added slash keeps a sibling out: for /tmp/a, /tmp/a/m matches but /tmp/ab does not.
    if (point == path || point.starts_with(path + "/")) found += (found.empty() ? "" : ", ") + point;
  }
  return found;
}

// A failure of the running test, or a line on standard error where no test runs (the benches).
void reportCleanupFailure(const std::string& message) {
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << message;
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

std::vector<std::string> childEnvironment(const ProcessSetup& launch) {
  std::vector<std::string> env;
  // An inherited entry is dropped when extraEnv sets the same name, so the child does not see the
  // old value beside the new one.
  auto overridden = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    for (const auto& unset : launch.unsetEnv)
      if (unset == name) return true;
    for (const auto& extra : launch.extraEnv)
      if (extra.substr(0, extra.find('=')) == name) return true;
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!overridden(*entry)) env.emplace_back(*entry);
  // unsetEnv filters only inherited entries: a name in both lists is still set from extraEnv.
  env.insert(env.end(), launch.extraEnv.begin(), launch.extraEnv.end());
  return env;
}

// The pointers lead into the strings' own buffers, so texts must outlive the result and stay
// unchanged. execve needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A child killed by SIGKILL (9) gives 128 + 9 = 137, the same value as a plain exit with 137.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Process Process::start(const ProcessSetup& launch) {
  std::vector<std::string> args = launch.argv;
  std::vector<std::string> env = childEnvironment(launch);
  // Built before the fork, because the child of a threaded process may call only async-signal-safe
  // functions, which excludes allocating.
  std::vector<char*> argvPointers = pointers(args);
  std::vector<char*> envPointers = pointers(env);
  const std::string program = launch.program.empty() ? args.at(0) : launch.program;
  // O_APPEND lets both paths name one file without the two streams overwriting each other.
  int out = ::open(launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int err = ::open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot open output files for " + args.at(0));
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // A failed execve shows up only as exit status 127; start() itself has already returned a
  // Process by then.
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    if (launch.closeStdout) {
      ::close(1);
    } else {
      ::dup2(launch.stdoutFd >= 0 ? launch.stdoutFd : out, 1);
    }
    ::dup2(launch.stderrFd >= 0 ? launch.stderrFd : err, 2);
    ::execve(program.c_str(), argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return Process(pid);
}

// The moved-from object gets -1, so its destructor does not kill the child that now belongs to
// this one.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = decode(status);
      break;
    }
    // Checked after waitpid, so a zero timeout still polls once, which running() relies on.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

// Reaps a child that has ended; its status stays in status_ for a later waitFor().
bool Process::running() { return !waitFor(std::chrono::milliseconds(0)); }

void Process::signal(int number) {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

int runToEnd(const ProcessSetup& launch, std::chrono::milliseconds timeout) {
  Process process = Process::start(launch);
  auto status = process.waitFor(timeout);
  // The throw destroys process, which kills and reaps the child that ran over time.
  if (!status) throw std::runtime_error("timed out: " + launch.argv.at(0));
  return *status;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/tvo-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The removal would empty a file system still mounted inside, or hang on one that is frozen:
  // such a directory is left for whoever mounted it, and said so.
  if (const std::string mounts = mountsUnder(path_); !mounts.empty()) {
    reportCleanupFailure("cannot remove " + path_ + ": still mounted there: " + mounts);
    return;
  }
  // The error_code overload is used because an exception leaving a destructor would end the
  // program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) reportCleanupFailure("cannot remove " + path_ + ": " + error.message());
}

}  // namespace tvo::test
