// Work run on a thread of its own: its outcome comes back as it was, and its thread has ended by then.
#include "core/heap.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tvo::core {
namespace {

// Per-thread state that says when its thread has ended, as the TLS library's and the
// allocator's per-thread caches are released.
struct ThreadEndWitness {
  bool* ended = nullptr;
  ~ThreadEndWitness() {
    if (ended != nullptr) *ended = true;
  }
};

thread_local ThreadEndWitness witness;

TEST(RunThenReturnMemory, GivesBackTheOutcomeOnceTheThreadHasEnded) {
  const struct {
    const char* name;
    std::optional<std::string> error;  // nothing: success
  } cases[] = {{"success", std::nullopt}, {"error", "Error 1045: Access denied"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ended = false;
    const Status outcome = runThenReturnMemory([&]() -> Status {
      witness.ended = &ended;
      if (c.error) return Error{*c.error};
      return {};
    });
    EXPECT_TRUE(ended);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().text, *c.error);
    } else {
      EXPECT_TRUE(outcome);
    }
  }
}

TEST(RunThenReturnMemory, AnExceptionReachesTheCaller) {
  bool ended = false;
  EXPECT_THROW(runThenReturnMemory([&]() -> Status {
                 witness.ended = &ended;
                 throw std::runtime_error("fault in the work");
               }),
               std::runtime_error);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tvo::core
