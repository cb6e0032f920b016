#include "core/ticker.h"

namespace tvo::core {

Ticker::Ticker(Clock& clock) : clock_(clock), start_(clock.monotonicNanos()), next_(start_ + kNanosPerSecond) {}

void Ticker::wait() {
  std::int64_t now = clock_.monotonicNanos();
  if (now < next_) {
    clock_.sleepUntil(next_);
    next_ += kNanosPerSecond;
    return;
  }
  // A tick fell due while the caller was busy: it is delivered now, and the ones after it were
  // dropped, so the grid resumes at its first point after now.
  next_ = start_ + ((now - start_) / kNanosPerSecond + 1) * kNanosPerSecond;
}

}  // namespace tvo::core
