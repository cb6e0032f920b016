// A test's need of a tool or device that the machine may lack: skipped on a developer's machine, failed in CI.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tvo::test {

// CI (CI=true) installs every test package and runs as root, so a test it would skip points at
// a missing install step, not at the machine.
inline bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tvo::test

// Ends the test unless condition holds: a skip that names what is missing, or in CI a failure.
#define TVO_NEED(condition, what)                                          \
  if (condition) {                                                         \
  } else if (::tvo::test::inCi())                                          \
    FAIL() << "missing in CI, where the test set installs it: " << (what); \
  else                                                                     \
    GTEST_SKIP() << "skipped without " << (what)
