// The set of scheduled jobs, which owns them so their tick tasks can run for the life of the process.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/job.h"
#include "core/result.h"

namespace tvo::core {

inline constexpr std::size_t kMaxJobs = 10'000;

// The process's registered jobs, keyed by identifier. A job stays for the life of the registry,
// so the references that register() returns stay valid.
class JobRegistry {
 public:
  // A capacity above kMaxJobs is the error "job set size overlength".
  static Result<std::unique_ptr<JobRegistry>> create(std::size_t capacity, Clock& clock = systemClock());

  // Registers a job whose six clock fields are -1. Registering beyond kMaxJobs jobs, whatever
  // capacity was declared, is the fault (std::length_error) "pending set is full".
  ScheduledJob& every();

  // Read by the tests only.
  std::size_t size();

 private:
  explicit JobRegistry(Clock& clock) : clock_(clock) {}

  Clock& clock_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<ScheduledJob>> jobs_;
};

// The lower-case hexadecimal MD5 digest of the current realtime clock's text with nanoseconds.
std::string makeJobIdentifier();

}  // namespace tvo::core
