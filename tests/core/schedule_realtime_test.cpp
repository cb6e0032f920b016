// The schedule on the real clocks: an every-minute job runs once, at local second 0.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/registry.h"
#include "support/zone.h"

namespace tvo::core {
namespace {

timespec realtime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

struct Runs {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<timespec> at;
};

// A job registered for second 0 runs when the local clock shows second 0, at the fraction of a
// second at which it was started. A zone offset in seconds brings local second 0 a few seconds
// ahead instead of waiting up to a minute.
TEST(ScheduleRealTime, EveryMinuteJobRunsAtSecondZero) {
  timespec now = realtime();
  std::time_t secondZero = now.tv_sec + 3;
  const std::string zone = tvo::test::zoneWithSecondZeroAt(secondZero);
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();

  // Start at .2 of a second, well away from the turn of a second.
  timespec startAt{now.tv_sec + 1, 200'000'000};
  while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &startAt, nullptr) != 0) {
  }
  // The registry and what the task touches must outlive the test, even its static destructors:
  // the tick task never ends.
  static JobRegistry* registry = JobRegistry::create(1000).value().release();
  auto runs = std::make_shared<Runs>();
  const timespec started = realtime();
  registry->every().Second(0).start([runs] {
    std::lock_guard guard(runs->lock);
    runs->at.push_back(realtime());
    runs->changed.notify_all();
  });

  std::unique_lock guard(runs->lock);
  ASSERT_TRUE(runs->changed.wait_for(guard, std::chrono::seconds(8), [&] { return !runs->at.empty(); }))
      << "no run within 8 s in zone " << zone;
  timespec ran = runs->at.front();
  std::tm local{};
  ::localtime_r(&ran.tv_sec, &local);
  EXPECT_EQ(local.tm_sec, 0) << zone;
  EXPECT_EQ(ran.tv_sec, secondZero);
  // At the fraction of the start, not before it; a loaded machine under a sanitizer may wake
  // the task well after it.
  EXPECT_GE(ran.tv_nsec, started.tv_nsec);
  EXPECT_LT(ran.tv_nsec, started.tv_nsec + 700'000'000);
  // No second run in the seconds after it.
  runs->changed.wait_for(guard, std::chrono::milliseconds(2500));
  EXPECT_EQ(runs->at.size(), 1u);
}

}  // namespace
}  // namespace tvo::core
