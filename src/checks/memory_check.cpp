// The used share of memory in whole MB, its log line, and the check that records it.
#include "checks/memory_check.h"

#include <cinttypes>

#include "checks/record.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "db/statements.h"

namespace tvo::checks {
namespace {

constexpr std::uint64_t kBytesPerMiB = 1048576;

}  // namespace

core::Result<MemoryShare> memoryShare(const host::MemoryStats& stats) {
  MemoryShare share;
  share.TotalMB = stats.Total / kBytesPerMiB;
  share.UsedMB = stats.Used / kBytesPerMiB;
  if (share.TotalMB == 0) {
    return core::Error{"cannot compute memory percentage: no MemTotal of 1 MB or more in " +
                       std::string(host::kProcMeminfo)};
  }
  share.Percent = static_cast<double>(share.UsedMB) / static_cast<double>(share.TotalMB) * 100;
  return share;
}

std::string memoryLine(const MemoryShare& share) {
  return core::formatText("Memory Percentage: %.2f, Total: %" PRIu64 " MB, Used: %" PRIu64 " MB", share.Percent,
                          share.TotalMB, share.UsedMB);
}

core::Status memoryCheck() {
  TVO_TRY_ASSIGN(const host::MemoryStats stats, host::readMemoryStats());
  // The share is computed with the database open: one that cannot be reached is the error a
  // run reports, even when the share would be no number.
  return recordSample([&stats](const std::string& createdAt) -> core::Result<Sample> {
    TVO_TRY_ASSIGN(const MemoryShare share, memoryShare(stats));
    return Sample{{db::insertServerMemory(createdAt, storedPercent(share.Percent))}, {memoryLine(share)}};
  });
}

}  // namespace tvo::checks
