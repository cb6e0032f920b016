// The collector check's account of its steps: each outcome goes out as it is known, and any failure fails the check.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tvo::report {

// Every step of the check runs even when an earlier one failed, so that one run shows every
// problem; this keeps what the steps said and whether one failed.
class CheckSteps {
 public:
  // Receives each line at once, with whether it tells of a failure.
  using Sink = std::function<void(bool failure, const std::string& line)>;

  explicit CheckSteps(Sink sink) : sink_(std::move(sink)) {}

  void passed(const std::string& line) { sink_(false, line); }
  void failed(const std::string& line) {
    anyFailed_ = true;
    sink_(true, line);
  }
  bool anyFailed() const { return anyFailed_; }

 private:
  Sink sink_;
  bool anyFailed_ = false;
};

}  // namespace tvo::report
