// The disk check: the used share of the filesystems holding / and /home, stored each minute.
#include "checks/disk_check.h"

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/connect.h"
#include "db/statements.h"

namespace tvo::checks {
namespace {

constexpr double kBytesPerGiB = 1073741824.0;

}  // namespace

double diskShare(const host::DiskStatus& disk) {
  if (disk.All == 0) return 0;
  return static_cast<double>(disk.Used) / static_cast<double>(disk.All) * 100;
}

std::string diskLine(std::string_view label, const host::DiskStatus& disk) {
  return core::formatText("%.*s Disk Percentage: %.2f, Total: %0.2f GB, Avail: %0.2f GB, Used: %0.2f GB",
                          static_cast<int>(label.size()), label.data(), diskShare(disk),
                          static_cast<double>(disk.All) / kBytesPerGiB, static_cast<double>(disk.Avail) / kBytesPerGiB,
                          static_cast<double>(disk.Used) / kBytesPerGiB);
}

core::Status sampleDisks() {
  TVO_TRY_ASSIGN(const host::DiskStatus root, host::DiskUsage(host::kRootPath));
  TVO_TRY_ASSIGN(const host::DiskStatus home, host::DiskUsage(host::kHomePath));
  std::string rootLine = diskLine("Root", root);
  std::string homeLine = diskLine("Home", home);
  TVO_TRY_ASSIGN(db::Handle handle, db::newDB());
  std::string createdAt = sampleTimestamp();
  TVO_TRY(handle.query(db::insertServerDiskUsage(createdAt, host::kRootPath, storedPercent(diskShare(root)))));
  TVO_TRY(handle.query(db::insertServerDiskUsage(createdAt, host::kHomePath, storedPercent(diskShare(home)))));
  core::logInfo(rootLine);
  core::logInfo(homeLine);
  return {};
}

}  // namespace tvo::checks
