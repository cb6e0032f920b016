// The agent binary's command line as a user meets it: option errors, usage, version, the log file it opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/agent.h"
#include "support/namespaces.h"
#include "support/process.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;

// The listing exactly as the agent prints it: help texts from the 26th character on.
const std::string kListing =
    "  -h, --help             show help\n"
    "  -l, --logfile string   log file path (default \"/var/log/tvo-agent/agent.log\")\n"
    "  -v, --verbose          verbose output\n"
    "      --version          show version and exit\n";

const std::string kVersionLine = "version:  1.0.0\n";
const std::string kPanicHead = "panic: Cannot open logfile\n\n";

// Runs the agent from a fresh working directory, invoked under a name of the test's choice, so
// that argv[0] can be a relative path and relative log paths such as "-v" land in the directory.
class AgentCli : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chdir(dir_.path().c_str()), 0); }
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }

  AgentSetup launch(std::string argv0, std::vector<std::string> args) {
    // Start-up reads the database password setting once the agent proper starts.
    return {.args = std::move(args),
            .env = {"TVO_DB_PASSWORD=Test1234pass5"},
            .log = "",
            .dir = dir_.path(),
            .invokedAs = std::move(argv0)};
  }
  std::string out() const { return readFile(dir_ / "stdout"); }
  std::string err() const { return readFile(dir_ / "stderr"); }

  TempDir dir_;
};

struct CliCase {
  std::vector<std::string> args;
  int status;  // -1: the agent starts and keeps running
  std::string out;
  std::string err;
  std::vector<std::string> created;  // files the run leaves in the working directory
  bool errIsPrefix = false;
};

// Log lines carry the time of day; the cases compare everything else.
std::string maskTimes(const std::string& text) {
  static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(text, kTime, "TIME");
}

CliCase optionError(std::vector<std::string> args, const std::string& message) {
  return {std::move(args), 2, message + "\n", message + "\nUsage of ./tvo-agent:\n" + kListing, {}};
}

TEST_F(AgentCli, OptionGrammarOutputsAndFiles) {
  const std::vector<CliCase> cases = {
      {{"-l", "a.log", "-h"}, 0, "", kListing, {"a.log"}},
      {{"--help", "--logfile", "a.log"}, 0, "", kListing, {"a.log"}},
      {{"-l", "a.log", "--version"}, 0, kVersionLine, "", {"a.log"}},
      {{"--version", "--help", "-l", "a.log"}, 0, kVersionLine, "", {"a.log"}},
      {{"-l", "-v", "--version"}, 0, kVersionLine, "", {"-v"}},
      {{"-lv", "--version"}, 0, kVersionLine, "", {"v"}},
      {{"-l=", "--version"}, 0, kVersionLine, "", {"="}},
      {{"-l", "a.log", "--verbose", "false", "--version"}, 0, kVersionLine, "", {"a.log"}},
      {{"-l", "a.log", "-test.v", "foo", "-", "", "--version"}, 0, kVersionLine, "", {"a.log"}},
      {{"-l", "a.log", "-v", "-v=false", "-l", "b.log", "-h"}, 0, "", kListing, {"b.log"}},
      // These start the agent proper.
      {{"-l", "a.log", "--", "--version"}, -1, "", "", {"a.log"}},
      {{"-vl", "a.log", "foo"}, -1, "[INFO]: TIME - Listening on port 8181 for health check\n", "", {"a.log"}},
      // The log file is opened before --version and --help are looked at.
      {{"-l", "missing/a.log", "--version"}, 2, "", kPanicHead, {}, true},
      {{"-l", ".", "--help"}, 2, "", kPanicHead, {}, true},
      {{"--logfile=", "--version"}, 2, "", kPanicHead, {}, true},
      // Option errors create no file.
      optionError({"-l", "a.log", "--verbose=yes"},
                  "invalid argument \"yes\" for \"-v, --verbose\" flag: parsing \"yes\" as a boolean: invalid syntax"),
      optionError({"-l", "a.log", "-v="}, "unknown shorthand flag: '=' in -="),
      optionError({"-l", "a.log", "--Verbose"}, "unknown flag: --Verbose"),
      optionError({"-l", "a.log", "--foo=1"}, "unknown flag: --foo"),
      optionError({"-l", "a.log", "---x"}, "bad flag syntax: ---x"),
      optionError({"-l", "a.log", "-vx", "--version"}, "unknown shorthand flag: 'x' in -x"),
      optionError({"-l", "a.log", "--logfile"}, "flag needs an argument: --logfile"),
      optionError({"--version", "-l", "a.log", "-vl"}, "flag needs an argument: 'l' in -l"),
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    AgentRun agent(launch("./tvo-agent", c.args));
    if (c.status == -1) {
      EXPECT_FALSE(agent.waitFor(500ms)) << "the agent ended";
    } else {
      EXPECT_EQ(agent.waitFor(10s), c.status);
    }
    EXPECT_EQ(maskTimes(out()), c.out);
    std::string err = this->err();
    EXPECT_EQ(c.errIsPrefix ? err.substr(0, c.err.size()) : err, c.err);
    std::vector<std::string> created;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename();
      if (name != "stdout" && name != "stderr") created.push_back(name);
      std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(created, c.created);
  }
}

TEST_F(AgentCli, UsageHeadNamesTheProgramAsInvoked) {
  std::string relative = "../" + std::filesystem::path(dir_.path()).filename().string() + "/tvo-agent";
  for (const std::string& invoked : {relative, dir_ / "tvo-agent"}) {
    std::filesystem::remove(dir_ / "stderr");
    EXPECT_EQ(AgentRun(launch(invoked, {"-x"})).exitStatus(), 2);
    EXPECT_EQ(err(), "unknown shorthand flag: 'x' in -x\nUsage of " + invoked + ":\n" + kListing);
  }
}

// The log file is opened for appending, keeps what it held, and a new one gets 0666 less umask.
TEST_F(AgentCli, LogFileIsAppendedNeverTruncated) {
  writeFile(dir_ / "old.log", "kept\n");
  mode_t previous = ::umask(027);
  AgentRun fresh(launch("./tvo-agent", {"-l", "new.log"}));
  AgentRun old(launch("./tvo-agent", {"--logfile", dir_ / "old.log"}));
  ::umask(previous);
  ASSERT_FALSE(fresh.waitFor(500ms));
  ASSERT_FALSE(old.waitFor(0ms));

  struct stat info = {};
  ASSERT_EQ(::stat((dir_ / "new.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(dir_ / "old.log"), "kept\n");

  // The open descriptor's flags, as the kernel reports them. A start-up slowed by a sanitizer on a
  // busy machine may not have opened the file yet: it gets a few seconds.
  bool found = false;
  std::string fdDir = "/proc/" + std::to_string(old.pid()) + "/fd";
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !found && std::chrono::steady_clock::now() < deadline;) {
    std::error_code closedMeanwhile;
    for (const auto& entry : std::filesystem::directory_iterator(fdDir))
      found = found || std::filesystem::read_symlink(entry.path(), closedMeanwhile) == dir_ / "old.log";
    if (!found) std::this_thread::sleep_for(50ms);
  }
  for (const auto& entry : std::filesystem::directory_iterator(fdDir)) {
    if (std::filesystem::read_symlink(entry.path()) != dir_ / "old.log") continue;
    std::string info = readFile("/proc/" + std::to_string(old.pid()) + "/fdinfo/" + entry.path().filename().string());
    std::size_t at = info.find("flags:");
    ASSERT_NE(at, std::string::npos);
    int flags = std::stoi(info.substr(at + 6), nullptr, 8);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(flags & O_APPEND);
    EXPECT_GT(std::stoi(entry.path().filename().string()), 2);
  }
  EXPECT_TRUE(found);
}

// The default path; the namespace's own tmpfs stands in for /var/log.
TEST_F(AgentCli, DefaultLogPath) {
  if (!inPrivateNamespaces()) GTEST_SKIP() << kNeedsPrivateNamespaces;
  ASSERT_EQ(::mount("tmpfs", "/var/log", "tmpfs", 0, nullptr), 0);
  EXPECT_EQ(AgentRun(launch("./tvo-agent", {"--version"})).exitStatus(), 2);
  EXPECT_EQ(err().substr(0, kPanicHead.size()), kPanicHead);

  std::filesystem::create_directory("/var/log/tvo-agent");
  EXPECT_EQ(AgentRun(launch("./tvo-agent", {"--version"})).exitStatus(), 0);
  EXPECT_TRUE(std::filesystem::exists("/var/log/tvo-agent/agent.log"));
  EXPECT_EQ(readFile("/var/log/tvo-agent/agent.log"), "");
}

}  // namespace
}  // namespace tvo::test
