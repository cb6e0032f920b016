// The random draw: every value of [min, max) comes up, none outside, and an empty range is a fault.
#include "core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>

namespace tvo::core {
namespace {

TEST(RandomNumber, DrawsFromTheHalfOpenRange) {
  seedRandom(42);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 5000; ++i) {
    std::int64_t pause = randomNumber(3, 8);
    ASSERT_GE(pause, 3);
    ASSERT_LT(pause, 8);
    seen.insert(pause);
  }
  // Reseeding from the clock at every draw must not pin the draws to a few values.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(randomNumber(7, 8), 7);
}

TEST(RandomNumber, WholeSignedRangeDoesNotOverflow) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < 100; ++i) EXPECT_LT(randomNumber(kMin, kMax), kMax);
  EXPECT_EQ(randomNumber(kMax - 1, kMax), kMax - 1);
}

TEST(RandomNumber, EmptyRangeIsAFault) {
  EXPECT_THROW(randomNumber(5, 5), std::invalid_argument);
  EXPECT_THROW(randomNumber(6, 5), std::invalid_argument);
}

}  // namespace
}  // namespace tvo::core
