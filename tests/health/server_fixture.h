// The health server program as a test fixture: up on port 8181 when made, killed with the test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tvo::test {

// Runs the health server program (this test's namespace has port 8181 to itself).
class HealthServer {
 public:
  explicit HealthServer(std::vector<std::string> limits = {});
  pid_t pid() const { return process_->pid(); }
  Process& process() { return *process_; }
  std::string output() const;

 private:
  TempDir dir_;
  std::optional<Process> process_;
};

}  // namespace tvo::test
