// The memory check: the used share of memory, stored each minute.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "host/memory_stats.h"

namespace tvo::checks {

struct MemoryShare {
  double Percent = 0;  // of whole MB, so a remainder below one MB plays no part
  std::uint64_t TotalMB = 0;
  std::uint64_t UsedMB = 0;
};

// An error when the total is below one MB (no MemTotal line), as the share is then no number.
core::Result<MemoryShare> memoryShare(const host::MemoryStats& stats);
std::string memoryLine(const MemoryShare& share);

// Records the used share of memory; the schedule ends the process with the error this returns.
core::Status memoryCheck();

}  // namespace tvo::checks
