#include "core/clock.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace tvo::core {
namespace {

std::int64_t nanosOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

timespec timespecOf(std::int64_t nanos) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
  result.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  return result;
}

// A wall-clock timer set far ahead whose only use is to be cancelled: the kernel makes it
// readable with ECANCELED whenever the wall clock is set, which wakes a sleeper that had
// predicted the wall time it would wake to. One per thread, as each tick task sleeps on its own.
class WallClockSetWatch {
 public:
  WallClockSetWatch() : fd_(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) { arm(); }
  WallClockSetWatch(const WallClockSetWatch&) = delete;
  WallClockSetWatch& operator=(const WallClockSetWatch&) = delete;
  ~WallClockSetWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sleeps until the monotonic deadline; false when the wall clock was set first.
  bool sleepUntil(std::int64_t monotonicDeadline) {
    for (;;) {
      std::int64_t left = monotonicDeadline - nanosOf(CLOCK_MONOTONIC);
      if (left <= 0) return true;
      pollfd watch{fd_, POLLIN, 0};
      timespec timeout = timespecOf(left);
      int ready = ::ppoll(&watch, fd_ >= 0 ? 1 : 0, &timeout, nullptr);
      if (ready > 0) {
        std::uint64_t expirations = 0;
        if (::read(fd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
          arm();
          return false;
        }
      }
    }
  }

 private:
  void arm() {
    if (fd_ < 0) return;
    constexpr std::int64_t kTenYears = 10LL * 365 * 86'400 * kNanosPerSecond;
    itimerspec far{};
    far.it_value = timespecOf(nanosOf(CLOCK_REALTIME) + kTenYears);
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
  }

  int fd_;
};

class SystemClock final : public Clock {
 public:
  std::int64_t monotonicNanos() override { return nanosOf(CLOCK_MONOTONIC); }
  std::int64_t wallNanos() override { return nanosOf(CLOCK_REALTIME); }

  bool sleepUntil(std::int64_t monotonicDeadline) override {
    thread_local WallClockSetWatch watch;
    return watch.sleepUntil(monotonicDeadline);
  }

  int localField(ClockField field) override { return localFieldsAt(wallNanos())[static_cast<int>(field)]; }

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
