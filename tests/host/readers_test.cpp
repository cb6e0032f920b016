// The /proc readers on literal texts, on fixture files and on this machine's own files.
#include <gtest/gtest.h>

#include <string>

#include "host/cpu_stats.h"
#include "host/load_average.h"
#include "host/memory_stats.h"
#include "support/process.h"

namespace tvo::host {
namespace {

// Checks the parsers and the file readers built around them for CPU counters, memory figures and
// load averages. Table-driven tests feed literal texts to the parse functions and pin both the
// values and the exact error texts. The reader tests then go through files: fixtures with known
// numbers, paths that fail to open or read, and the running kernel's own files, where only
// relations between values can be checked.
constexpr std::uint64_t GiB = 1ull << 30;
const std::string kFixtures = TVO_FIXTURES_DIR;

// A line of the given length without its line end.
std::string lineOf(std::size_t length) { return std::string(length, '7'); }

TEST(CpuStats, ParsesTheFirstLine) {
  struct Case {
    const char* name;
    std::string text;
    CpuStats expected;
  };
  // Total is the sum of the first eight counters. In the guest case 100+20+30+400+5+6+7+8 = 576,
  // without the 9 and 10, because the kernel already counts guest time in user and nice. The
  // longest line is 7 characters plus kMaxLineBytes - 8 spaces, so kMaxLineBytes - 1 bytes before
  // its line end; one byte more is refused in the next test.
  const Case cases[] = {
      {"old kernel, four counters", "cpu  10 0 5 100\n", {.User = 10, .System = 5, .Idle = 100, .Total = 115}},
      {"guest counters leave the total",
       "cpu 100 20 30 400 5 6 7 8 9 10\ncpu0 1 2 3\n",
       {100, 20, 30, 400, 5, 6, 7, 8, 9, 10, 576}},
      {"counters beyond ten are ignored", "cpu 1 1 1 1 1 1 1 1 1 1 1 1", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8}},
      {"tabs, no line end, any label", "all\t7\t\t3", {.User = 7, .Nice = 3, .Total = 10}},
      {"longest line that fits",
       "cpu 1 2" + std::string(LineScanner::kMaxLineBytes - 8, ' ') + "\n" + lineOf(LineScanner::kMaxLineBytes - 1) +
           "\n",
       {.User = 1, .Nice = 2, .Total = 3}},
      {"a later line over the limit is never read",
       "cpu 1 2 3 4\nintr " + lineOf(LineScanner::kMaxLineBytes) + "\n",
       {.User = 1, .Nice = 2, .System = 3, .Idle = 4, .Total = 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Result<CpuStats> stats = parseCpuStats(c.text);
    // The lines below dereference the result, so a failed parse has to stop the test here; the
    // remaining cases are then not run.
    ASSERT_TRUE(stats.ok()) << stats.error().text;
    const CpuStats& s = *stats;
    const CpuStats& e = c.expected;
    // Arrays let one comparison cover all the counters and print them together on a mismatch. A
    // counter missing from the text is expected to be 0.
    EXPECT_EQ((std::array{s.User, s.Nice, s.System, s.Idle, s.Iowait, s.Irq, s.Softirq, s.Steal, s.Guest, s.GuestNice,
                          s.Total}),
              (std::array{e.User, e.Nice, e.System, e.Idle, e.Iowait, e.Irq, e.Softirq, e.Steal, e.Guest, e.GuestNice,
                          e.Total}));
  }
}

TEST(CpuStats, RejectsWhatItCannotRead) {
  // The error names the first counter that cannot be read, and no counter when the line itself
  // cannot be had. 18446744073709551616 is 2^64, one more than an unsigned 64-bit counter holds.
  const std::pair<std::string, std::string> cases[] = {
      {"", "failed to scan /proc/stat"},
      {lineOf(LineScanner::kMaxLineBytes) + "\n", "failed to scan /proc/stat"},
      {"cpu 1 2 x 4\n", "failed to scan system from /proc/stat"},
      {"cpu 1 2 3 -4\n", "failed to scan idle from /proc/stat"},
      {"cpu 18446744073709551616\n", "failed to scan user from /proc/stat"},
      {"cpu\n", "failed to scan user from /proc/stat"},
  };
  for (const auto& [text, error] : cases) {
    // The cut keeps the overlong line from filling the failure output.
    SCOPED_TRACE(text.substr(0, 40));
    core::Result<CpuStats> stats = parseCpuStats(text);
    ASSERT_FALSE(stats.ok());
    EXPECT_EQ(stats.error().text, error);
  }
}

TEST(MemoryStats, ReadsTheFiveKeysInBytes) {
  struct Case {
    const char* name;
    std::string text;
    MemoryStats expected;
  };
  // Values are in kB and come out times 1024, with or without the suffix. Used is Total minus
  // Available when that key is present: 8 - 5.5 = 2.5 GiB. Otherwise Free, Buffers and Cached are
  // taken off: 8 - 1 - 0.5 - 3 = 3.5 GiB. An unreadable MemAvailable counts as 0 but still selects
  // the first formula, so Used equals Total.
  const Case cases[] = {
      {"with MemAvailable",
       "MemTotal: 8388608 kB\nMemFree: 524288 kB\nMemAvailable: 5767168 kB\n",
       {.Total = 8 * GiB, .Used = 5 * GiB / 2, .Free = GiB / 2, .Available = 11 * GiB / 2, .HasAvailable = true}},
      {"without MemAvailable",
       "MemTotal: 8388608 kB\nMemFree: 1048576 kB\nBuffers: 524288 kB\nCached: 3145728 kB\n",
       {.Total = 8 * GiB, .Used = 7 * GiB / 2, .Buffers = GiB / 2, .Cached = 3 * GiB, .Free = GiB}},
      {"suffix optional, keys exact, unknown lines skipped",
       "MemTotal:\t16\nmemfree: 1 kB\nMemFree : 2 kB\nSwapCached: 3 kB\nno colon here\nCached: 4kB\n",
       {.Total = 16384, .Used = 12288, .Cached = 4096}},
      {"an unreadable MemAvailable still counts as present",
       "MemTotal: 4 kB\nMemAvailable: lots kB\n",
       {.Total = 4096, .Used = 4096, .HasAvailable = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Result<MemoryStats> stats = parseMemoryStats(c.text);
    ASSERT_TRUE(stats.ok()) << stats.error().text;
    const MemoryStats& s = *stats;
    const MemoryStats& e = c.expected;
    EXPECT_EQ((std::array{s.Total, s.Used, s.Buffers, s.Cached, s.Free, s.Available}),
              (std::array{e.Total, e.Used, e.Buffers, e.Cached, e.Free, e.Available}));
    EXPECT_EQ(s.HasAvailable, e.HasAvailable);
  }
  // The memory keys may stand on any line, so an overlong second line fails the whole parse, where
  // the CPU parser stops after its first line.
  core::Result<MemoryStats> tooLong = parseMemoryStats("MemTotal: 4 kB\n" + lineOf(LineScanner::kMaxLineBytes));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().text, "scan error for /proc/meminfo: line longer than 65535 bytes");
}

TEST(LoadAverage, ReadsThreeNumbers) {
  core::Result<LoadAverage> load = parseLoadAverage("0.52 10.00 0.125 1/467 12345\n");
  ASSERT_TRUE(load.ok()) << load.error().text;
  EXPECT_EQ((std::array{load->Load1, load->Load5, load->Load15}), (std::array{0.52, 10.0, 0.125}));
  // Usual number parsers accept "nan" as a floating-point value, so its refusal is pinned here
  // beside missing fields and wrong separators.
  for (const char* text : {"0.50 0.25\n", "", "0.1 0.2 x", "0.1 0.2 nan", "0.1,0.2,0.3"}) {
    SCOPED_TRACE(text);
    core::Result<LoadAverage> bad = parseLoadAverage(text);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "unexpected format of /proc/loadavg");
  }
}

// The readers proper: real files, their open and read failures, and the path in the texts.
TEST(ProcReaders, ReadFilesAndNameThemInErrors) {
  std::string current = kFixtures + "/current-kernel/proc/";
  core::Result<CpuStats> cpu = readCpuStats(current + "stat");
  ASSERT_TRUE(cpu.ok()) << cpu.error().text;
  EXPECT_EQ(cpu->User, 4705u);
  EXPECT_EQ(cpu->Total, 22775u);
  // A large host's intr line, one count per interrupt, is longer than any line the reader takes.
  core::Result<CpuStats> large = readCpuStats(kFixtures + "/large-host/proc/stat");
  ASSERT_TRUE(large.ok()) << large.error().text;
  EXPECT_EQ(large->User, 812345u);
  EXPECT_EQ(large->Total, 96194814u);
  core::Result<MemoryStats> memory = readMemoryStats(current + "meminfo");
  ASSERT_TRUE(memory.ok()) << memory.error().text;
  // The same 2.5 GiB as in the first literal case, this time read through a file.
  EXPECT_EQ(memory->Used, 5 * GiB / 2);
  core::Result<LoadAverage> load = readLoadAverage(current + "loadavg");
  ASSERT_TRUE(load.ok()) << load.error().text;
  EXPECT_EQ(load->Load15, 0.125);

  // An open failure gives the path that was passed in and the system's reason, in the same form
  // for each of the three readers.
  EXPECT_EQ(readCpuStats("/nonexistent/stat").error().text, "open /nonexistent/stat: No such file or directory");
  EXPECT_EQ(readMemoryStats("/nonexistent/meminfo").error().text,
            "open /nonexistent/meminfo: No such file or directory");
  EXPECT_EQ(readLoadAverage("/nonexistent/loadavg").error().text,
            "open /nonexistent/loadavg: No such file or directory");
  std::string old = kFixtures + "/old-kernel/proc/";
  // The format error must name the file actually read, not the default /proc/loadavg.
  EXPECT_EQ(readLoadAverage(old + "loadavg").error().text, "unexpected format of " + old + "loadavg");

  // A directory opens but does not read.
  test::TempDir dir;
  // The same read failure surfaces in three forms: the CPU reader gives only its general scan
  // error, the memory reader puts its own prefix before the cause, and the load reader passes the
  // cause on alone.
  EXPECT_EQ(readCpuStats(dir.path()).error().text, "failed to scan " + dir.path());
  EXPECT_EQ(readMemoryStats(dir.path()).error().text,
            "scan error for " + dir.path() + ": read " + dir.path() + ": Is a directory");
  EXPECT_EQ(readLoadAverage(dir.path()).error().text, "read " + dir.path() + ": Is a directory");
}

// The real files of this machine must parse: the formats are the kernel's, not our fixtures'.
TEST(ProcReaders, ReadThisMachinesKernelFiles) {
  core::Result<CpuStats> cpu = readCpuStats();
  ASSERT_TRUE(cpu.ok()) << cpu.error().text;
  // Strictly greater, since a running machine has also spent time outside user mode, if only idle.
  EXPECT_GT(cpu->Total, cpu->User);
  core::Result<MemoryStats> memory = readMemoryStats();
  ASSERT_TRUE(memory.ok()) << memory.error().text;
  // Fails on a kernel whose meminfo has no MemAvailable line.
  EXPECT_TRUE(memory->HasAvailable);
  EXPECT_GT(memory->Total, memory->Used);
  // Only success is checked, because an idle machine may rightly report zero loads.
  EXPECT_TRUE(readLoadAverage().ok());
}

}  // namespace
}  // namespace tvo::host
