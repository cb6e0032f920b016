// One locked process-wide generator, so a random delay can be drawn safely from any job's task.
#include "core/random.h"

#include <mutex>
#include <random>
#include <stdexcept>

#include "core/clock.h"

namespace tvo::core {
namespace {

struct Generator {
  std::mutex lock;
  std::mt19937_64 engine;
};

Generator& generator() {
  static Generator instance;
  return instance;
}

}  // namespace

void seedRandom(std::int64_t seed) {
  Generator& g = generator();
  std::lock_guard guard(g.lock);
  g.engine.seed(static_cast<std::uint64_t>(seed));
}

std::int64_t randomNumber(std::int64_t min, std::int64_t max) {
  if (max <= min) throw std::invalid_argument("randomNumber: max must be greater than min");
  // Unsigned arithmetic: the span of two signed 64-bit values can exceed the signed range.
  std::uint64_t span = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  std::uniform_int_distribution<std::uint64_t> draw(0, span - 1);
  Generator& g = generator();
  std::lock_guard guard(g.lock);
  g.engine.seed(static_cast<std::uint64_t>(systemClock().wallNanos()));
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + draw(g.engine));
}

}  // namespace tvo::core
