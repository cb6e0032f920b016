// The checks' values: each share as stored and as logged, the load-average text and the rows' timestamp.
#include <gtest/gtest.h>

#include "checks/cpu_check.h"
#include "checks/disk_check.h"
#include "checks/load_average_check.h"
#include "checks/memory_check.h"
#include "checks/sample_timestamp.h"
#include "checks/value_text.h"

namespace tvo::checks {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t KiB = 1024;

// Rows round halves away from zero; log lines print fixed decimals with ties to even.
TEST(CpuShare, StoredAndLoggedTexts) {
  struct Case {
    std::uint64_t user, total;
    double share;
    const char* stored;
    const char* logged;
  };
  const Case cases[] = {
      {1, 8, 12.5, "13", "CPU Utilization: 12"},      {1, 200, 0.5, "1", "CPU Utilization: 0"},
      {1, 3, 33.34, "33", "CPU Utilization: 33"},     {0, 100, 0, "0", "CPU Utilization: 0"},
      {100, 100, 100, "100", "CPU Utilization: 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Only user counts toward the share; nice and system are part of the total alone.
    host::CpuStats first{.User = 1000, .Nice = 50, .System = 70, .Total = 5000};
    host::CpuStats second = first;
    second.User += c.user;
    second.Nice += c.total - c.user;
    second.Total += c.total;
    double share = cpuShare(first, second).value();
    EXPECT_DOUBLE_EQ(share, c.share);
    EXPECT_EQ(storedPercent(share), c.stored);
    EXPECT_EQ(cpuLine(share), c.logged);
  }
}

TEST(MemoryShare, StoredAndLoggedTexts) {
  struct Case {
    const char* name;
    host::MemoryStats stats;
    const char* stored;
    const char* logged;
  };
  const Case cases[] = {
      {"8 GiB, 5.5 GiB available",
       {.Total = 8 * GiB, .Used = 5 * GiB / 2},
       "31",
       "Memory Percentage: 31.25, Total: 8192 MB, Used: 2560 MB"},
      {"below one MB is dropped",
       {.Total = 8 * GiB + 512 * KiB, .Used = 5 * GiB / 2 + 1023 * KiB},
       "31",
       "Memory Percentage: 31.25, Total: 8192 MB, Used: 2560 MB"},
      {"estimated without MemAvailable",
       {.Total = 8 * GiB, .Used = 7 * GiB / 2},
       "44",
       "Memory Percentage: 43.75, Total: 8192 MB, Used: 3584 MB"},
      {"exactly 12.5 %",
       {.Total = 8 * GiB, .Used = GiB},
       "13",
       "Memory Percentage: 12.50, Total: 8192 MB, Used: 1024 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryShare share = memoryShare(c.stats).value();
    EXPECT_EQ(storedPercent(share.Percent), c.stored);
    EXPECT_EQ(memoryLine(share), c.logged);
  }
}

// Whatever its size, a stored value is plain digits the panel's column reads.
TEST(StoredPercent, PlainDigits) {
  struct Case {
    double percent;
    const char* stored;
  };
  const Case cases[] = {
      {0, "0"},      {-0.4, "0"},  {0.5, "1"},      {12.5, "13"},         {42, "42"},
      {99.5, "100"}, {100, "100"}, {1e5, "100000"}, {123456.5, "123457"}, {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(storedPercent(c.percent), c.stored) << c.percent;
}

// A share that is no number is an error naming its cause, never a statement the server rejects.
TEST(UndefinedShares, AreErrorsNamingTheCause) {
  const host::CpuStats same{.User = 1000, .Total = 5000};
  EXPECT_EQ(cpuShare(same, same).error().text,
            "cannot compute CPU utilization: no CPU time passed between two readings of /proc/stat");
  const std::string noTotal = "cannot compute memory percentage: no MemTotal of 1 MB or more in /proc/meminfo";
  for (const host::MemoryStats& stats :
       {host::MemoryStats{}, host::MemoryStats{.Total = 1023 * KiB, .Used = 512 * KiB}}) {
    EXPECT_EQ(memoryShare(stats).error().text, noTotal);
  }
}

TEST(LoadAverageText, TwoDecimalsTiesToEven) {
  EXPECT_EQ(loadText(0.5), "0.50");
  EXPECT_EQ(loadText(0.25), "0.25");
  EXPECT_EQ(loadText(0.125), "0.12");
  EXPECT_EQ(loadText(10), "10.00");
  EXPECT_EQ(loadAverageLine({0.5, 0.25, 0.125}), "Load Average: 1 Minute: 0.50, 5 Minutes:  0.25, 15 Minutes: 0.12");
}

TEST(DiskShare, StoredAndLoggedTexts) {
  struct Case {
    const char* name;
    host::DiskStatus disk;
    const char* stored;
    const char* logged;
  };
  constexpr std::uint64_t block = 4096;
  const Case cases[] = {
      // Used over all blocks, not over used plus available (which would be 42.1).
      {"100 GiB, 60 GiB free, 55 GiB available",
       host::diskStatusFromBlocks(block, 100 * GiB / block, 60 * GiB / block, 55 * GiB / block), "40",
       "Root Disk Percentage: 40.00, Total: 100.00 GB, Avail: 55.00 GB, Used: 40.00 GB"},
      {"a share of 42.5", host::diskStatusFromBlocks(block, 200, 115, 100), "43",
       "Root Disk Percentage: 42.50, Total: 0.00 GB, Avail: 0.00 GB, Used: 0.00 GB"},
      {"statfs failed", host::DiskUsage("/nonexistent/home").value(), "0",
       "Root Disk Percentage: 0.00, Total: 0.00 GB, Avail: 0.00 GB, Used: 0.00 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storedPercent(diskShare(c.disk)), c.stored);
    EXPECT_EQ(diskLine("Root", c.disk), c.logged);
  }
  host::DiskStatus example = cases[0].disk;
  EXPECT_EQ((std::array{example.All, example.Used, example.Free, example.Avail}),
            (std::array{100 * GiB, 40 * GiB, 60 * GiB, 55 * GiB}));
}

TEST(SampleTimestamp, UtcMinuteWithZeroSeconds) {
  EXPECT_EQ(formatSampleTimestamp(1709802341), "2024-03-07 09:05:00");  // 09:05:41 UTC
  EXPECT_EQ(formatSampleTimestamp(1709855999), "2024-03-07 23:59:00");  // 23:59:59 UTC
  // The host's zone plays no part.
  ::setenv("TZ", "XXX-5:30", 1);
  ::tzset();
  EXPECT_EQ(formatSampleTimestamp(1709855999), "2024-03-07 23:59:00");
}

}  // namespace
}  // namespace tvo::checks
