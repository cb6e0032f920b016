#include "checks/memory_check.h"

#include <cinttypes>

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/handle.h"
#include "db/statements.h"

namespace tvo::checks {
namespace {

constexpr std::uint64_t kBytesPerMiB = 1048576;

}  // namespace

core::Result<MemoryShare> memoryShare(const MemoryStats& stats) {
  MemoryShare share;
  share.TotalMB = stats.Total / kBytesPerMiB;
  share.UsedMB = stats.Used / kBytesPerMiB;
  if (share.TotalMB == 0) {
    return core::Error{"cannot compute memory percentage: no MemTotal of 1 MB or more in " +
                       std::string(kProcMeminfo)};
  }
  share.Percent = static_cast<double>(share.UsedMB) / static_cast<double>(share.TotalMB) * 100;
  return share;
}

std::string memoryLine(const MemoryShare& share) {
  return core::formatText("Memory Percentage: %.2f, Total: %" PRIu64 " MB, Used: %" PRIu64 " MB", share.Percent,
                          share.TotalMB, share.UsedMB);
}

void memoryCheck() {
  MemoryStats stats = core::orFatal(readMemoryStats());
  db::Handle handle = core::orFatal(db::newDB());
  std::string createdAt = sampleTimestamp();
  MemoryShare share = core::orFatal(memoryShare(stats));
  core::orFatal(handle.query(db::insertServerMemory(createdAt, storedPercent(share.Percent))));
  core::logInfo(memoryLine(share));
}

}  // namespace tvo::checks
