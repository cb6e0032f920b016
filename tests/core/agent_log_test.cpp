// The agent binary with a standard output that takes nothing or refuses every line, or a log file
// on a disk that does not answer: the health check still comes up, the rows keep coming, a fatal
// error still ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/agent.h"
#include "support/mariadb.h"
#include "support/namespaces.h"
#include "support/process.h"
#include "support/stuck_pipe.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;
using SystemTime = std::chrono::system_clock::time_point;

// Runs a program to its end; true when it exited with status 0.
bool run(std::vector<std::string> argv) {
  ProcessSetup launch;
  launch.argv = std::move(argv);
  return runToEnd(launch) == 0;
}

// A small ext4 file system on a loop device, unmounted (which frees the device) before its
// directory goes. A missing tool is a failure, not a skip: these tests must run in CI.
class LoopDisk {
 public:
  LoopDisk() {
    const std::string image = dir_ / "image";
    for (const char* tool : {"/usr/bin/truncate", "/usr/sbin/mkfs.ext4", "/usr/bin/mount", "/usr/sbin/fsfreeze"}) {
      if (::access(tool, X_OK) != 0) failure_ += std::string(tool) + " missing (e2fsprogs, util-linux) ";
    }
    if (!failure_.empty()) return;
    ::mkdir(mountPoint().c_str(), 0755);
    mounted_ = run({"/usr/bin/truncate", "-s", "16M", image}) && run({"/usr/sbin/mkfs.ext4", "-q", "-F", image}) &&
               run({"/usr/bin/mount", "-o", "loop", image, mountPoint()});
    if (!mounted_) failure_ = "no loop device or ext4 here";
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  ~LoopDisk() {
    if (mounted_) run({"/usr/bin/umount", mountPoint()});
  }
  // Empty once mounted; else why not.
  const std::string& failure() const { return failure_; }
  std::string mountPoint() const { return dir_ / "disk"; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string failure_;
};

// The disk frozen (as `fsfreeze -f` leaves it for a snapshot) for the object's life: thawed on
// every way out, a failed assertion too, so that nothing on the machine stays frozen. A process
// that writes to the disk is killed first on that way out: blocked in a frozen write it cannot
// end before the thaw, and it must not live on to write to a disk that is about to go.
class Frozen {
 public:
  explicit Frozen(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
    frozen_ = run({"/usr/sbin/fsfreeze", "-f", mountPoint_});
  }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  ~Frozen() {
    if (frozen_ && writer_ > 0) ::kill(writer_, SIGKILL);
    thaw();
  }
  bool frozen() const { return frozen_; }
  void killBeforeThawingOnTheWayOut(pid_t writer) { writer_ = writer; }
  void thaw() {
    if (frozen_) run({"/usr/sbin/fsfreeze", "-u", mountPoint_});
    frozen_ = false;
  }

 private:
  std::string mountPoint_;
  bool frozen_ = false;
  pid_t writer_ = -1;
};

// A file on the disk for the agent's standard output, opened before the disk freezes (opening
// it for the agent would wait for the thaw).
class OutputFile {
 public:
  explicit OutputFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Without a database in the namespace, every check fails at second 0 and the agent ends.
class AgentLog : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces; }

  // The agent with its files in this test's directory and its local second 0 about three seconds
  // ahead, or (away) half a minute off; the setup says where its output goes and which log it keeps.
  AgentRun start(AgentSetup setup, bool verbose, bool away = false) {
    return AgentRun(setupFor(std::move(setup), verbose, away));
  }
  AgentSetup setupFor(AgentSetup setup, bool verbose, bool away = false) {
    const std::time_t now = std::time(nullptr);
    secondZero = std::chrono::system_clock::from_time_t(now + (away ? 30 : 3));
    if (verbose) setup.args.push_back("--verbose");
    setup.env = {"TVO_DB_PASSWORD=Test1234pass5"};
    setup.zone = zoneWithSecondZeroAt(std::chrono::system_clock::to_time_t(secondZero));
    setup.dir = dir.path();
    return setup;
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
  ProcessSetup curl;
  curl.argv = {"/usr/bin/curl", "-s", "--max-time", "1", "-X", "POST", "http://127.0.0.1:8181/"};
  curl.stdoutPath = dir / "curl.out";
  std::remove(curl.stdoutPath.c_str());
  return runToEnd(curl) == 0 && readFile(curl.stdoutPath) == R"({"success":true})";
}

bool healthCheckAnswersWithin(const TempDir& dir, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!healthCheckAnswers(dir)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Standard output and standard error on one pipe, full and never read, as a stuck journal
// leaves them: the start line costs one bounded wait, then the listener serves.
TEST_F(AgentLog, StuckOutputStillLetsTheHealthCheckComeUp) {
  StuckPipe stuck;
  const auto started = std::chrono::steady_clock::now();
  AgentRun agent = start({.stdoutFd = stuck.writeEnd(), .stderrFd = stuck.writeEnd()}, true, true);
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
  AgentRun agent = start({.stdoutFd = stuck.writeEnd(), .stderrFd = stuck.writeEnd()}, false);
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
    std::filesystem::remove(dir / "stderr");
    AgentSetup setup;
    int readerGone[2] = {-1, -1};
    const std::string name = c.name;
    if (name == "closed") setup.closeStdout = true;
    if (name == "/dev/full") setup.stdoutPath = "/dev/full";
    if (name == "reader gone") {
      ASSERT_EQ(::pipe2(readerGone, O_CLOEXEC), 0);
      ::close(readerGone[0]);
      setup.stdoutFd = readerGone[1];
    }
    AgentRun agent = start(setup, true);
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

// Waits for the health check to stop answering (the fatal line closes the port); the seconds
// from second 0 until then.
double secondsUntilTheHealthCheckStops(const TempDir& dir, SystemTime secondZero) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (healthCheckAnswers(dir) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  return std::chrono::duration<double>(std::chrono::system_clock::now() - secondZero).count();
}

// "Failed to write to log, write <path>: timed out; <count> never written, queued since " and a
// time stamp: the report of the lines a sink never got.
bool isLossReport(const std::string& line, const std::string& path, const std::string& count) {
  const std::string head =
      "Failed to write to log, write " + path + ": timed out; " + count + " never written, queued since ";
  return line.size() == head.size() + 19 && line.compare(0, head.size(), head) == 0;
}

// The log file on a frozen disk, without --verbose: the first line for it is the fatal one. It
// is on standard output at once; the file gets 5 s; then the agent's descriptors close (the
// health port stops answering) and it exits, reporting the line the file never got. Its writer
// thread still sits in the frozen write, which the kernel does not let go of, so the exit
// status follows only the thaw.
TEST_F(AgentLog, FatalErrorWithTheLogOnAFrozenDisk) {
  LoopDisk disk;
  ASSERT_EQ(disk.failure(), "");
  const std::string logPath = disk.mountPoint() + "/agent.log";
  writeFile(logPath, "");
  std::optional<AgentRun> agent;
  Frozen frozen(disk.mountPoint());
  ASSERT_TRUE(frozen.frozen());
  // Second 0 half a minute ahead, so that the health check is surely up before it.
  agent.emplace(setupFor({.log = logPath}, false, true));
  frozen.killBeforeThawingOnTheWayOut(agent->pid());
  ASSERT_TRUE(healthCheckAnswersWithin(dir, 20s)) << readFile(dir / "stderr");

  // The fatal line at second 0, and 5 s later the end.
  EXPECT_LT(secondsUntilTheHealthCheckStops(dir, secondZero), 20.0);
  EXPECT_FALSE(healthCheckAnswers(dir));
  const std::vector<std::string> out = lines(readFile(dir / "stdout"));
  ASSERT_EQ(out.size(), 1u) << readFile(dir / "stdout");
  EXPECT_EQ(out[0].rfind("[FATAL]: ", 0), 0u) << out[0];
  EXPECT_NE(out[0].find(" - Can't connect to server on '127.0.0.1'"), std::string::npos) << out[0];
  const std::vector<std::string> err = lines(readFile(dir / "stderr"));
  ASSERT_EQ(err.size(), 1u) << readFile(dir / "stderr");
  EXPECT_TRUE(isLossReport(err[0], logPath, "1 line")) << err[0];

  // Still frozen: the process has not been reported as ended. Thawed: it is, with status 1.
  // The kernel drops the write that waited as the process ends, so the file is likely empty;
  // it never holds a part of the line.
  EXPECT_TRUE(agent->running());
  frozen.thaw();
  EXPECT_EQ(agent->waitFor(10s), 1);
  const std::string file = readFile(logPath);
  EXPECT_TRUE(file.empty() || file == out[0] + "\n") << file;
}

// Standard output to a file on a frozen disk, with --verbose (a shell redirect or systemd's
// StandardOutput=append: to a network file system that stops answering): the health check
// comes up although its start line cannot be written, and a fatal error still closes the port
// within the bound. Standard error gets the refusal, the fatal line itself and the count of
// the lines standard output never got; the log file gets every line.
TEST_F(AgentLog, FatalErrorWithStandardOutputOnAFrozenDisk) {
  LoopDisk disk;
  ASSERT_EQ(disk.failure(), "");
  OutputFile output(disk.mountPoint() + "/stdout");
  ASSERT_GE(output.fd(), 0);
  std::optional<AgentRun> agent;
  Frozen frozen(disk.mountPoint());
  ASSERT_TRUE(frozen.frozen());
  agent.emplace(setupFor({.stdoutFd = output.fd()}, true, true));
  frozen.killBeforeThawingOnTheWayOut(agent->pid());
  ASSERT_TRUE(healthCheckAnswersWithin(dir, 20s)) << readFile(dir / "stderr");

  EXPECT_LT(secondsUntilTheHealthCheckStops(dir, secondZero), 20.0);
  EXPECT_FALSE(healthCheckAnswers(dir));
  const std::vector<std::string> file = lines(log());
  ASSERT_EQ(file.size(), 2u) << log();
  EXPECT_NE(file[0].find(" - Listening on port 8181 for health check"), std::string::npos) << file[0];
  EXPECT_EQ(file[1].rfind("[FATAL]: ", 0), 0u) << file[1];
  const std::vector<std::string> err = lines(readFile(dir / "stderr"));
  ASSERT_EQ(err.size(), 3u) << readFile(dir / "stderr");
  EXPECT_EQ(err[0], "Failed to write to log, write /dev/stdout: timed out");
  EXPECT_EQ(err[1], file[1]);
  EXPECT_TRUE(isLossReport(err[2], "/dev/stdout", "1 line")) << err[2];

  EXPECT_TRUE(agent->running());
  frozen.thaw();
  EXPECT_EQ(agent->waitFor(10s), 1);
}

// The log file or standard output on a frozen disk, with --verbose: every minute's rows are
// written all the same, the lines the frozen sink cannot take are reported on standard error,
// and the other sink gets them all.
class RowsWhileFrozen : public AgentLog, public testing::WithParamInterface<bool> {};

TEST_P(RowsWhileFrozen, RowsKeepComing) {
  const bool stdoutOnDisk = GetParam();
  LoopDisk disk;
  ASSERT_EQ(disk.failure(), "");
  MariaDb db("Test1234pass5");
  OutputFile output(disk.mountPoint() + "/stdout");
  ASSERT_GE(output.fd(), 0);
  const std::string logPath = disk.mountPoint() + "/agent.log";
  std::optional<AgentRun> agent;
  agent.emplace(stdoutOnDisk ? setupFor({.stdoutFd = output.fd()}, true) : setupFor({.log = logPath}, true));
  ASSERT_TRUE(healthCheckAnswersWithin(dir, 10s));
  Frozen frozen(disk.mountPoint());
  ASSERT_TRUE(frozen.frozen());
  frozen.killBeforeThawingOnTheWayOut(agent->pid());

  // Two minutes: the first one's lines block the frozen sink's writer; before it, the second
  // minute's checks would have waited for the log behind that write.
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  const std::string countRows =
      "SELECT (SELECT COUNT(*) FROM server_cpu), (SELECT COUNT(*) FROM server_memory), "
      "(SELECT COUNT(*) FROM server_load_average), (SELECT COUNT(*) FROM server_disk_usage)";
  const Rows twoMinutes = {{"2", "2", "6", "4"}};
  // The start line, then five lines a minute.
  const std::string otherSink = stdoutOnDisk ? dir / "agent.log" : dir / "stdout";
  auto otherLines = [&] { return lines(readFile(otherSink)).size(); };
  while ((db.query(countRows) != twoMinutes || otherLines() < 11) && agent->running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(db.query(countRows), twoMinutes) << readFile(dir / "stderr");
  EXPECT_EQ(otherLines(), 11u) << readFile(otherSink);
  const std::string frozenName = stdoutOnDisk ? "/dev/stdout" : logPath;
  EXPECT_NE(readFile(dir / "stderr").find("Failed to write to log, write " + frozenName + ": timed out\n"),
            std::string::npos);
  EXPECT_TRUE(healthCheckAnswers(dir));
  EXPECT_TRUE(agent->running());
}

INSTANTIATE_TEST_SUITE_P(FrozenSink, RowsWhileFrozen, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& sink) {
                           return sink.param ? "StandardOutput" : "LogFile";
                         });

}  // namespace
}  // namespace tvo::test
