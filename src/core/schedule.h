// A job's clock schedule: whether a delivered tick finds its time, and which coming tick is worth waking for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace tvo::core {

// A job's clock fields, one entry per ClockField; -1 means any value.
using ClockFields = std::array<std::int64_t, 6>;
inline constexpr ClockFields kAnyTime{-1, -1, -1, -1, -1, -1};

// A delivered tick. One that the task slept for is matched against the wall clock as it stood
// when the tick fell due, however late the wake-up; the one that waited while the task was busy
// is matched against the wall clock when it is handled.
struct Tick {
  std::optional<std::int64_t> fellDue;  // monotonic; only for a tick that the task slept for
};

// The one place that knows when a job is due. Its two questions are asked by the two sides of a
// job's tick task: the ticker asks which tick is worth waking for, the loop asks whether the tick
// it was handed finds the job's time.
//
// The ticker paces on the monotonic clock while the fields are local wall time, so the wall time
// of a coming tick is predicted from the offset between the two clocks. Only a setting of the
// wall clock changes that offset (slewing moves both alike), and the clock's sleep ends early
// when the wall clock is set, so the ticker asks again and a changed clock is seen at the next
// tick, as it would be if the task woke every second. Local fields come from the clock for each
// instant, so a zone whose offset has seconds is followed too.
//
// Ticks the prediction skips would have been handled and found wanting at once: skipping them
// saves only wake-ups (59 of 60 a minute for an every-minute job) and changes no run. Whether a
// tick that was delivered runs the job is decided by the wall clock itself, never the prediction.
class Schedule {
 public:
  // The clock must outlive the schedule.
  Schedule(const ClockFields& fields, Clock& clock) : fields_(fields), clock_(clock) {}

  // Whether a delivered tick finds the job's time: reads the wall clock field by field in
  // ClockField order, stopping at the first mismatch; each compared field gets a reading of its
  // own (less the time since the tick fell due, when it was slept for), a -1 field none.
  bool matches(const Tick& tick) const;

  // The first point of a one-second grid, from firstDue (monotonic) on, whose predicted wall
  // time finds the job's time; looking no further than a bounded span, whose end is returned
  // when nothing in it matches.
  std::int64_t nextWorthWaking(std::int64_t firstDue) const;

 private:
  bool instantMatches(std::int64_t wallNanos) const;

  ClockFields fields_;
  Clock& clock_;
};

}  // namespace tvo::core
