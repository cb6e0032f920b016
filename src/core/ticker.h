#pragma once

#include <cstdint>

#include "core/clock.h"

namespace tvo::core {

// A one-second pace on the monotonic clock, counted from construction, with room for one
// waiting tick: ticks that fall due while one already waits are dropped.
class Ticker {
 public:
  explicit Ticker(Clock& clock);
  // Returns when the next tick is delivered: at once when one has been waiting, otherwise at
  // the next point of the grid.
  void wait();

 private:
  Clock& clock_;
  std::int64_t start_;
  std::int64_t next_;  // the next point of the grid not yet delivered
};

}  // namespace tvo::core
