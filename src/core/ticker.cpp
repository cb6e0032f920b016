// The one-second tick of a job's task, sleeping through the seconds that cannot match its schedule.
#include "core/ticker.h"

namespace tvo::core {

Ticker::Ticker(Clock& clock, const Schedule& wakeFor)
    : clock_(clock), wakeFor_(wakeFor), start_(clock.monotonicNanos()), next_(start_ + kNanosPerSecond) {}

std::int64_t Ticker::firstGridPointAfter(std::int64_t monotonic) const {
  return start_ + ((monotonic - start_) / kNanosPerSecond + 1) * kNanosPerSecond;
}

Result<Tick> Ticker::wait() {
  for (;;) {
    std::int64_t now = clock_.monotonicNanos();
    if (now >= next_) {
      // A tick fell due while the caller was busy: it is delivered now, and the ones after it
      // were dropped, so the grid resumes at its first point after now.
      next_ = firstGridPointAfter(now);
      return Tick{};
    }
    std::int64_t due = wakeFor_.nextWorthWaking(next_);
    TVO_TRY_ASSIGN(const bool reached, clock_.sleepUntil(due));
    if (reached) {
      next_ = due + kNanosPerSecond;
      return Tick{due};
    }
    // The wall clock was set: the ticks slept through so far were due under the old clock and
    // found nothing; the ones to come are predicted afresh.
    next_ = firstGridPointAfter(clock_.monotonicNanos());
  }
}

}  // namespace tvo::core
