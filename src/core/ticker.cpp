// The one-second tick of a job's task, sleeping through the seconds that cannot match its schedule.
#include "core/ticker.h"

#include <utility>

#include "core/result.h"

namespace tvo::core {
namespace {

// How far a sleep looks ahead for a tick worth waking for; a job due further away wakes once
// per this span and looks again, which bounds the work of one look.
constexpr int kLookAheadTicks = 600;

}  // namespace

Ticker::Ticker(Clock& clock, TickFilter filter)
    : clock_(clock), filter_(std::move(filter)), start_(clock.monotonicNanos()), next_(start_ + kNanosPerSecond) {}

std::int64_t Ticker::firstGridPointAfter(std::int64_t monotonic) const {
  return start_ + ((monotonic - start_) / kNanosPerSecond + 1) * kNanosPerSecond;
}

std::int64_t Ticker::nextWorthWaking() {
  if (!filter_) return next_;
  const std::int64_t wallOffset = clock_.wallNanos() - clock_.monotonicNanos();
  std::int64_t due = next_;
  for (int skipped = 0; skipped < kLookAheadTicks && !filter_(due + wallOffset); ++skipped) due += kNanosPerSecond;
  return due;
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
    std::int64_t due = nextWorthWaking();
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
