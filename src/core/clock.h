// What the schedule needs of time, behind an interface so that tests can run it on a simulated clock.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "core/result.h"

namespace tvo::core {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The wall-clock fields that a job's schedule can name, in the order they are matched.
enum class ClockField { Second, Minute, Hour, Day, Weekday, Month };

// The local wall-clock fields of one instant, indexed by ClockField.
using LocalFields = std::array<int, 6>;

// What the schedule needs of time; tests substitute their own to avoid waiting.
class Clock {
 public:
  virtual std::int64_t monotonicNanos() = 0;
  virtual std::int64_t wallNanos() = 0;
  // The wall clock in whole seconds, as the C library's calendar functions take it.
  std::time_t wallSeconds() { return static_cast<std::time_t>(wallNanos() / kNanosPerSecond); }
  // Returns true once the monotonic clock has reached the deadline, or false earlier when the
  // wall clock has been set meanwhile; an error when the system would not let it wait.
  virtual Result<bool> sleepUntil(std::int64_t monotonicDeadline) = 0;
  // The local fields of a given wall-clock instant: Weekday 0 = Sunday, Month 1 = January.
  virtual LocalFields localFieldsAt(std::int64_t wallNanos) = 0;

 protected:
  ~Clock() = default;
};

// The process's clocks, in the time zone read by tzset() at start.
Clock& systemClock();

}  // namespace tvo::core
