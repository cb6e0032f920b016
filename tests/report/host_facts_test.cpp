#include "report/host_facts.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace tvo::report {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(HostFacts, MemoryIsWholeMiBRoundedDown) {
  EXPECT_EQ(memoryMiB(0), 0.0);
  EXPECT_EQ(memoryMiB(4 * kGiB - kKiB), 4.0 * 1024 - 1);
  EXPECT_EQ(memoryMiB(4 * kGiB), 4.0 * 1024);
  EXPECT_EQ(memoryMiB(UINT64_MAX), 17592186044415.0);
}

TEST(HostFacts, DiskCountsOneFilesystemOnce) {
  const struct {
    std::uint64_t root, home;
    std::int64_t gib;
  } cases[] = {
      {100 * kGiB - 1, 0, 99},
      {100 * kGiB, 0, 100},
      {0, 0, 0},
      {0, 7 * kGiB, 7},
      {24 * kGiB, 24 * kGiB, 24},                 // one filesystem seen twice
      {20 * kGiB, 30 * kGiB, 50},                 // two filesystems
      {kGiB / 2, kGiB / 2 + 1, 1},                // summed before rounding
  };
  for (const auto& c : cases) EXPECT_EQ(diskGiB(c.root, c.home), c.gib) << c.root << " " << c.home;
}

TEST(HostFacts, CpuCountIsTheMaskTakenAtFirstCall) {
  const std::int64_t atStart = cpuCount();
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(atStart, CPU_COUNT(&original));

  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::int64_t restricted = countAffinityCpus();
  const std::int64_t cached = cpuCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(restricted, 1);
  EXPECT_EQ(cached, atStart);
}

}  // namespace
}  // namespace tvo::report
