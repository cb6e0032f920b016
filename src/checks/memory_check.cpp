// The memory check: the used share of memory, stored each minute.
#include "checks/memory_check.h"

#include <cinttypes>

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/connect.h"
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

core::Status sampleMemory() {
  TVO_TRY_ASSIGN(const host::MemoryStats stats, host::readMemoryStats());
  TVO_TRY_ASSIGN(db::Handle handle, db::newDB());
  std::string createdAt = sampleTimestamp();
  TVO_TRY_ASSIGN(const MemoryShare share, memoryShare(stats));
  TVO_TRY(handle.query(db::insertServerMemory(createdAt, storedPercent(share.Percent))));
  core::logInfo(memoryLine(share));
  return {};
}

}  // namespace tvo::checks
