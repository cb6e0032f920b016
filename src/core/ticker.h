// A job's one-second pace on the monotonic clock, which sleeps through ticks that cannot match.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/clock.h"

namespace tvo::core {

// Whether a tick due at the given wall-clock instant would find its job's time.
using TickFilter = std::function<bool(std::int64_t wallNanos)>;

// A delivered tick. One that the task slept for is matched against the wall clock as it stood
// when the tick fell due, however late the wake-up; the one that waited while the task was busy
// is matched against the wall clock when it is handled.
struct Tick {
  std::optional<std::int64_t> fellDue;  // monotonic; only for a tick that the task slept for
};

// A one-second pace on the monotonic clock, counted from construction, with room for one
// waiting tick: ticks that fall due while one already waits are dropped.
//
// With a filter, the ticker sleeps through the ticks that the filter says cannot match: they
// would be handled and found wanting at once, so only the wake-ups are saved, 59 of 60 a minute
// for an every-minute job. The wall time of a coming tick is predicted from the offset between
// the two clocks, which only a setting of the wall clock changes (slewing moves both alike), and
// a sleep ends early when the wall clock is set, so a changed clock is seen at the next tick as
// it would be without the filter.
class Ticker {
 public:
  explicit Ticker(Clock& clock, TickFilter filter = {});
  // Returns when the next tick is delivered: at once when one has been waiting, otherwise at
  // the next point of the grid that is worth waking for. An error when the clock cannot sleep.
  Result<Tick> wait();

 private:
  std::int64_t firstGridPointAfter(std::int64_t monotonic) const;
  std::int64_t nextWorthWaking();

  Clock& clock_;
  TickFilter filter_;
  std::int64_t start_;
  std::int64_t next_;  // the next point of the grid not yet delivered
};

}  // namespace tvo::core
