// The CPU count: the affinity mask as it was at start, not as it is later.
#include "host/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>

namespace tvo::host {
namespace {

TEST(CpuCount, IsTheMaskTakenAtStart) {
  captureCpuCount();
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
}  // namespace tvo::host
