#include "core/clock.h"

#include <time.h>

#include <cerrno>
#include <ctime>

namespace tvo::core {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t monotonicNanos() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
  }

  void sleepUntil(std::int64_t monotonicDeadline) override {
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(monotonicDeadline / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(monotonicDeadline % kNanosPerSecond);
    // An absolute deadline keeps the pace exact however late a wake-up or a signal comes.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }

  int localField(ClockField field) override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    switch (field) {
      case ClockField::Second: return local.tm_sec;
      case ClockField::Minute: return local.tm_min;
      case ClockField::Hour: return local.tm_hour;
      case ClockField::Day: return local.tm_mday;
      case ClockField::Weekday: return local.tm_wday;
      case ClockField::Month: return local.tm_mon + 1;
    }
    return -1;
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace tvo::core
