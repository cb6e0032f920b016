// The real clocks: time since boot, wall time, local fields, and a sleep that wakes when the clock is set.
#include "core/clock.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "core/file_descriptor.h"

namespace tvo::core {
namespace {

std::int64_t nanosOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

Error systemError(const char* call) { return Error{std::string(call) + ": " + std::strerror(errno)}; }

timespec timespecOf(std::int64_t nanos) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
  result.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  return result;
}

// Sleeps on an absolute monotonic timer, so a wake-up is late by the thread's timer slack
// (50 us) and not by the 0.1 % that the kernel allows a poll time-out, which on a sleep of most
// of a minute would carry a tick due just before second 0 into it.
//
// Beside it, a wall-clock timer set far ahead whose only use is to be cancelled: the kernel
// makes it readable with ECANCELED whenever the wall clock is set, which wakes a sleeper that had
// predicted the wall time it would wake to. One sleeper per thread, as each tick task sleeps on
// its own.
class Sleeper {
 public:
  Sleeper()
      : deadline_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
        wallClockSet_(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    armWallClockWatch();
  }

  // Sleeps until the monotonic deadline; false when the wall clock was set first. A deadline
  // reached together with a setting wins: the setting is still pending for the next sleep.
  Result<bool> sleepUntil(std::int64_t monotonicDeadline) {
    if (!deadline_.valid()) return sleepWithoutTimer(monotonicDeadline);
    itimerspec at{};
    at.it_value = timespecOf(monotonicDeadline);
    // A timer that was not set would never fire, and the wait below would last for ever.
    if (::timerfd_settime(deadline_.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) return systemError("timerfd_settime");
    for (;;) {
      pollfd watched[2] = {{deadline_.get(), POLLIN, 0}, {wallClockSet_.get(), POLLIN, 0}};
      const int count = wallClockSet_.valid() ? 2 : 1;
      const int ready = retryOnSignal([&] { return ::ppoll(watched, count, nullptr, nullptr); });
      // A failure other than a signal would come back at once on every try: the loop would spin.
      if (ready < 0) return systemError("ppoll");
      if (watched[0].revents != 0) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] ssize_t ignored = ::read(deadline_.get(), &expirations, sizeof expirations);
        return true;
      }
      std::uint64_t expirations = 0;
      if (::read(wallClockSet_.get(), &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
        armWallClockWatch();
        return false;
      }
    }
  }

 private:
  // Out of descriptors: an exact sleep all the same, blind to a wall clock that is set.
  static Result<bool> sleepWithoutTimer(std::int64_t monotonicDeadline) {
    timespec at = timespecOf(monotonicDeadline);
    int failed = 0;
    while ((failed = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr)) == EINTR) {
    }
    if (failed != 0) return Error{std::string("clock_nanosleep: ") + std::strerror(failed)};
    return true;
  }

  void armWallClockWatch() {
    if (!wallClockSet_.valid()) return;
    constexpr std::int64_t kTenYears = 10LL * 365 * 86'400 * kNanosPerSecond;
    itimerspec far{};
    far.it_value = timespecOf(nanosOf(CLOCK_REALTIME) + kTenYears);
    ::timerfd_settime(wallClockSet_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
  }

  core::FileDescriptor deadline_;
  core::FileDescriptor wallClockSet_;
};

class SystemClock final : public Clock {
 public:
  std::int64_t monotonicNanos() override { return nanosOf(CLOCK_MONOTONIC); }
  std::int64_t wallNanos() override { return nanosOf(CLOCK_REALTIME); }

  Result<bool> sleepUntil(std::int64_t monotonicDeadline) override {
    thread_local Sleeper sleeper;
    return sleeper.sleepUntil(monotonicDeadline);
  }

  LocalFields localFieldsAt(std::int64_t wall) override {
    std::time_t seconds = static_cast<std::time_t>(wall / kNanosPerSecond);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return {local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_wday, local.tm_mon + 1};
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace tvo::core
