// The checks through the agent binary against a real mariadbd: one minute's rows, and each fatal fault.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>

#include "checks/sample_timestamp.h"
#include "support/agent.h"
#include "support/fuse_mount.h"
#include "support/mariadb.h"
#include "support/namespaces.h"
#include "support/process.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Agent4Checks9";
const std::string kFixtures = TVO_FIXTURES_DIR;

// A local second 0 a few seconds ahead, at a UTC second between 5 and 50, so that every row of
// the run (the CPU row a second later too) falls into one UTC minute that the test knows.
struct SecondZero {
  std::string zone;
  std::string createdAt;
  std::time_t at;
};

SecondZero nextSecondZero() {
  std::time_t at = std::time(nullptr) + 3;
  while (at % 60 < 5 || at % 60 > 50) ++at;
  return {zoneWithSecondZeroAt(at), checks::formatSampleTimestamp(at), at};
}

bool mountOver(const std::string& source, const std::string& target) {
  return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The share of "/" that the disk row stores, worked out from statfs here: used blocks (all but
// the free ones, the reserved included) over all blocks, in percent, rounded half away from zero.
int storedRootShare() {
  struct statfs fs = {};
  if (::statfs("/", &fs) != 0) throw std::runtime_error("statfs /");
  const std::uint64_t all = std::uint64_t{fs.f_blocks} * fs.f_bsize;
  const std::uint64_t used = (std::uint64_t{fs.f_blocks} - fs.f_bfree) * fs.f_bsize;
  return static_cast<int>(std::lround(static_cast<double>(used) / static_cast<double>(all) * 100));
}

int agentConnections(const MariaDb& db) {
  return std::stoi(*db.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tarvisto'")[0][0]);
}

const std::vector<std::string> kGoodPassword = {"TVO_DB_PASSWORD=" + std::string(kPassword)};

// The agent with --verbose, its second 0 moments away.
struct MinuteRun {
  explicit MinuteRun(std::vector<std::string> env = kGoodPassword)
      : secondZero(nextSecondZero()), agent({.args = {"--verbose"}, .env = std::move(env), .zone = secondZero.zone}) {}

  // Seconds from the run's second 0 to now.
  double sinceSecondZero() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now() -
                                         std::chrono::system_clock::from_time_t(secondZero.at))
        .count();
  }

  SecondZero secondZero;
  AgentRun agent;
};

TEST(AgentChecks, OneMinuteWritesEveryMetricRowWithOneUtcMinute) {
  ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces;
  // Known kernel figures: load averages with a tie, memory of a kernel without MemAvailable,
  // and a 4 MiB /home filled to a quarter.
  ASSERT_TRUE(mountOver(kFixtures + "/current-kernel/proc/loadavg", "/proc/loadavg"));
  ASSERT_TRUE(mountOver(kFixtures + "/old-kernel/proc/meminfo", "/proc/meminfo"));
  ASSERT_EQ(::mount("tmpfs", "/home", "tmpfs", 0, "size=4m"), 0);
  writeFile("/home/quarter", std::string(1 << 20, 'q'));

  MariaDb db(kPassword);
  // "/" is the machine's real filesystem, which other work may fill while the agent runs.
  const int rootBefore = storedRootShare();
  MinuteRun run;
  ASSERT_TRUE(run.agent.waitForLog({"CPU Utilization: ", "Memory Percentage: ", "Load Average: ",
                                    "Root Disk Percentage: ", "Home Disk Percentage: "},
                                   40s))
      << run.agent.log() << run.agent.err();

  const std::string at = run.secondZero.createdAt;
  EXPECT_EQ(db.query("SELECT created_at, period, value FROM server_load_average ORDER BY id"),
            (Rows{{at, "1", "0.50"}, {at, "5", "0.25"}, {at, "15", "0.12"}}));
  EXPECT_EQ(db.query("SELECT created_at, value FROM server_memory"), (Rows{{at, "44"}}));
  const int rootAfter = storedRootShare();
  Rows disk = db.query("SELECT created_at, disk, value FROM server_disk_usage ORDER BY id");
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[0][0], at);
  EXPECT_EQ(disk[0][1], "/");
  const int rootValue = std::stoi(disk[0][2].value_or("-1"));
  EXPECT_TRUE(rootValue >= std::min(rootBefore, rootAfter) && rootValue <= std::max(rootBefore, rootAfter))
      << rootValue << " outside " << rootBefore << ".." << rootAfter;
  EXPECT_EQ(disk[1], (Row{at, "/home", "25"}));
  Rows cpu = db.query("SELECT created_at, value BETWEEN 0 AND 100 FROM server_cpu");
  EXPECT_EQ(cpu, (Rows{{at, "1"}}));

  std::string log = run.agent.log();
  for (const char* line : {" - Load Average: 1 Minute: 0.50, 5 Minutes:  0.25, 15 Minutes: 0.12\n",
                           " - Memory Percentage: 43.75, Total: 8192 MB, Used: 3584 MB\n",
                           " - Home Disk Percentage: 25.00, Total: 0.00 GB, Avail: 0.00 GB, Used: 0.00 GB\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
  EXPECT_EQ(run.agent.out(), log);

  // Every run closed its connection.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (agentConnections(db) != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(agentConnections(db), 0);
  EXPECT_TRUE(run.agent.running());
}

// /home is a FUSE mount whose daemon each test chooses, mounted in the test's own namespaces.
class AgentChecksWithFuseHome : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces;
    if (!FuseMount::available()) GTEST_SKIP() << "no /dev/fuse on this machine";
  }
};

// A /home whose file system never answers (its FUSE daemon stopped, as a hung NFS server
// leaves it): the disk check ends the agent with a fatal line naming it about 10 s after
// second 0, writes no disk row with a stale reading, and the other checks' rows of that minute
// are written.
TEST_F(AgentChecksWithFuseHome, HomeThatNeverAnswersEndsTheAgentInTime) {
  FuseMount hung("/home", FuseMount::Daemon::Hung);
  MariaDb db(kPassword);
  MinuteRun run;
  const std::optional<int> status = run.agent.waitFor(60s);
  const double after = run.sinceSecondZero();
  ASSERT_EQ(status, 1) << run.agent.out() << run.agent.err();
  EXPECT_GT(after, 9.0);
  EXPECT_LT(after, 25.0);
  const std::string out = run.agent.out();
  EXPECT_NE(out.find("[FATAL]: "), std::string::npos) << out;
  EXPECT_NE(out.find(" - statfs /home: no answer within the time limit of 10 s\n"), std::string::npos) << out;
  const std::string at = run.secondZero.createdAt;
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM server_disk_usage"), (Rows{{"0"}}));
  EXPECT_EQ(db.query("SELECT created_at FROM server_memory"), (Rows{{at}}));
  EXPECT_EQ(db.query("SELECT created_at FROM server_cpu"), (Rows{{at}}));
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM server_load_average WHERE created_at = '" + at + "'"), (Rows{{"3"}}));
}

// A /home that cannot be examined (here a FUSE mount whose daemon is gone, which fails at once
// as a missing /home does) is no error: its row holds 0 and its line 0.00 four times, the "/"
// row is written as usual, and the agent goes on.
TEST_F(AgentChecksWithFuseHome, HomeThatCannotBeExaminedIsRecordedAsZero) {
  FuseMount gone("/home", FuseMount::Daemon::Gone);
  MariaDb db(kPassword);
  MinuteRun run;
  ASSERT_TRUE(run.agent.waitForLog({"Home Disk Percentage: "}, 40s)) << run.agent.log() << run.agent.err();
  EXPECT_NE(run.agent.log().find(" - Home Disk Percentage: 0.00, Total: 0.00 GB, Avail: 0.00 GB, Used: 0.00 GB\n"),
            std::string::npos)
      << run.agent.log();
  const std::string at = run.secondZero.createdAt;
  Rows disk = db.query("SELECT created_at, disk, value > 0 FROM server_disk_usage ORDER BY id");
  EXPECT_EQ(disk, (Rows{{at, "/", "1"}, {at, "/home", "0"}}));
  EXPECT_TRUE(run.agent.running());
}

struct FatalCase {
  const char* name;
  bool startServer;
  std::function<void(MariaDb&)> prepare;
  std::vector<std::string> env;
  std::string fatal;  // the start of the fatal line's message
};

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

class AgentFatal : public testing::TestWithParam<FatalCase> {};

// Every failure ends the agent with status 1 and one fatal line in both sinks, and never shows
// the password.
TEST_P(AgentFatal, EndsWithStatusOneAndAFatalLine) {
  ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces;
  const FatalCase& c = GetParam();
  std::optional<MariaDb> db;
  if (c.startServer) db.emplace(kPassword);
  if (c.prepare) c.prepare(*db);
  MinuteRun run(c.env);
  std::optional<int> status = run.agent.waitFor(40s);
  ASSERT_EQ(status, 1) << run.agent.out() << run.agent.err();
  std::string out = run.agent.out();
  std::string log = run.agent.log();
  std::size_t fatal = out.find("[FATAL]: ");
  ASSERT_NE(fatal, std::string::npos) << out;
  EXPECT_EQ(out.compare(fatal + 31, c.fatal.size(), c.fatal), 0) << out;
  EXPECT_NE(log.find(out.substr(fatal, out.find('\n', fatal) - fatal)), std::string::npos) << log;
  for (const std::string& text : {out, log, run.agent.err()}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("Wrong4Pass999"), std::string::npos);
  }
  if (db && c.name == std::string("loadavg with two numbers")) {
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM server_load_average"), (Rows{{"0"}}));
  }
  if (c.name == std::string("third load average insert refused")) {
    // The rows written before the refused one stay; the run's info line never comes.
    EXPECT_EQ(db->query("SELECT period FROM server_load_average ORDER BY id"), (Rows{{"1"}, {"5"}}));
    EXPECT_EQ(log.find("Load Average: "), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AgentFatal,
    testing::Values(
        FatalCase{"database down", false, nullptr, kGoodPassword, "Can't connect to server on '127.0.0.1' (111)"},
        FatalCase{"wrong password", true, nullptr, {"TVO_DB_PASSWORD=Wrong4Pass999"}, "Error 1045: Access denied"},
        FatalCase{"missing schema", true, [](MariaDb& db) { db.query("DROP DATABASE tarvisto"); }, kGoodPassword,
                  "Error 1049: "},
        FatalCase{"missing table", true, [](MariaDb& db) { db.query("DROP TABLE server_disk_usage"); }, kGoodPassword,
                  "Error 1146: Table 'tarvisto.server_disk_usage' doesn't exist"},
        FatalCase{"loadavg with two numbers", true,
                  [](MariaDb&) { ASSERT_TRUE(mountOver(kFixtures + "/old-kernel/proc/loadavg", "/proc/loadavg")); },
                  kGoodPassword, "unexpected format of /proc/loadavg"},
        FatalCase{"third load average insert refused", true,
                  [](MariaDb& db) {
                    db.query(
                        "CREATE TRIGGER no_fifteen BEFORE INSERT ON server_load_average FOR EACH ROW "
                        "IF NEW.period = 15 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no 15-minute row'; "
                        "END IF");
                  },
                  kGoodPassword, "Error 1644: no 15-minute row"},
        FatalCase{"password set but empty",
                  false,
                  nullptr,
                  {"TVO_DB_PASSWORD="},
                  "database password: TVO_DB_PASSWORD is set but empty"}),
    [](const testing::TestParamInfo<FatalCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace tvo::test
