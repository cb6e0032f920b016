// The real clock's sleep: a system call that fails comes up as an error, never as a wait for ever or a spin.
#include "core/clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tvo::core {
namespace {

constexpr std::int64_t kMilli = 1'000'000;

TEST(SystemClock, SleepsUntilTheDeadline) {
  Clock& clock = systemClock();
  const std::int64_t deadline = clock.monotonicNanos() + 20 * kMilli;
  Result<bool> slept = clock.sleepUntil(deadline);
  ASSERT_TRUE(slept.ok()) << slept.error().text;
  EXPECT_TRUE(*slept);
  EXPECT_GE(clock.monotonicNanos(), deadline);
}

// A deadline the timer refuses (a negative instant) is the timer's error, not a sleep that
// never ends.
TEST(SystemClock, TimerThatCannotBeSetIsAnError) {
  Result<bool> slept = systemClock().sleepUntil(-1);
  ASSERT_FALSE(slept.ok());
  EXPECT_EQ(slept.error().text, "timerfd_settime: Invalid argument");
}

// ppoll refuses more descriptors than RLIMIT_NOFILE allows, at once and on every try: the
// sleep must hand that up rather than loop on it.
void sleepWithTooFewDescriptorsAllowed() {
  Clock& clock = systemClock();
  // The first sleep opens this thread's two timers; the limit then falls below them.
  if (!clock.sleepUntil(clock.monotonicNanos()).ok()) ::_exit(3);
  const rlimit one{1, 1};
  ::setrlimit(RLIMIT_NOFILE, &one);
  Result<bool> slept = clock.sleepUntil(clock.monotonicNanos() + 50 * kMilli);
  if (slept.ok()) ::_exit(4);
  std::fprintf(stderr, "%s\n", slept.error().text.c_str());
  ::_exit(0);
}

TEST(SystemClockDeathTest, WaitThatFailsIsAnErrorNotASpin) {
  EXPECT_EXIT(sleepWithTooFewDescriptorsAllowed(), testing::ExitedWithCode(0), "^ppoll: Invalid argument\n");
}

}  // namespace
}  // namespace tvo::core
