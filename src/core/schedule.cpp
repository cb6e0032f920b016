// Matches ticks against a job's clock fields and predicts the next tick that can match.
#include "core/schedule.h"

namespace tvo::core {
namespace {

// How far a prediction looks ahead for a tick worth waking for; a job due further away wakes
// once per this span and looks again, which bounds the work of one look.
constexpr int kLookAheadTicks = 600;

}  // namespace

bool Schedule::matches(const Tick& tick) const {
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    if (fields_[index] == -1) continue;
    // The reading less the time since the tick fell due: a wake-up that comes late must not
    // carry a tick due just before a matching second into it, nor one due inside it out.
    std::int64_t wall = clock_.wallNanos();
    if (tick.fellDue) wall -= clock_.monotonicNanos() - *tick.fellDue;
    if (clock_.localFieldsAt(wall)[index] != fields_[index]) return false;
  }
  return true;
}

bool Schedule::instantMatches(std::int64_t wallNanos) const {
  const LocalFields local = clock_.localFieldsAt(wallNanos);
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    if (fields_[index] != -1 && local[index] != fields_[index]) return false;
  }
  return true;
}

std::int64_t Schedule::nextWorthWaking(std::int64_t firstDue) const {
  const std::int64_t wallOffset = clock_.wallNanos() - clock_.monotonicNanos();
  std::int64_t due = firstDue;
  for (int skipped = 0; skipped < kLookAheadTicks && !instantMatches(due + wallOffset); ++skipped) {
    due += kNanosPerSecond;
  }
  return due;
}

}  // namespace tvo::core
