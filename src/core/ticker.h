// A job's one-second pace on the monotonic clock, which sleeps through ticks that cannot match.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/result.h"
#include "core/schedule.h"

namespace tvo::core {

// A one-second pace on the monotonic clock, counted from construction, with room for one
// waiting tick: ticks that fall due while one already waits are dropped, so missed runs are not
// made up. It sleeps to the tick that its schedule says is worth waking for.
class Ticker {
 public:
  // The clock and the schedule must outlive the ticker.
  Ticker(Clock& clock, const Schedule& wakeFor);
  // Returns when the next tick is delivered: at once when one has been waiting, otherwise at
  // the next point of the grid that is worth waking for. An error when the clock cannot sleep.
  Result<Tick> wait();

 private:
  std::int64_t firstGridPointAfter(std::int64_t monotonic) const;

  Clock& clock_;
  const Schedule& wakeFor_;
  std::int64_t start_;
  std::int64_t next_;  // the next point of the grid not yet delivered
};

}  // namespace tvo::core
