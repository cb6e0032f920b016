// The report's memory and disk sizes: whole units rounded down, one filesystem seen twice counted once.
#include "report/host_facts.h"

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
      {100 * kGiB - 1, 0, 99},     {100 * kGiB, 0, 100}, {0, 0, 0}, {0, 7 * kGiB, 7},
      {24 * kGiB, 24 * kGiB, 24},   // one filesystem seen twice
      {20 * kGiB, 30 * kGiB, 50},   // two filesystems
      {kGiB / 2, kGiB / 2 + 1, 1},  // summed before rounding
  };
  for (const auto& c : cases) EXPECT_EQ(diskGiB(c.root, c.home), c.gib) << c.root << " " << c.home;
}

}  // namespace
}  // namespace tvo::report
