// The process-wide random numbers, drawn for the daily report's delay before it posts.
#pragma once

#include <cstdint>

namespace tvo::core {

// The process-wide pseudo-random generator. Both calls are safe from any task.
void seedRandom(std::int64_t seed);

// Reseeds from the realtime clock in nanoseconds, then draws uniformly from [min, max).
// max <= min is a fault (std::invalid_argument).
std::int64_t randomNumber(std::int64_t min, std::int64_t max);

}  // namespace tvo::core
