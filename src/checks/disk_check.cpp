#include "checks/disk_check.h"

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/handle.h"
#include "db/statements.h"

namespace tvo::checks {
namespace {

constexpr double kBytesPerGiB = 1073741824.0;

}  // namespace

double diskShare(const DiskStatus& disk) {
  if (disk.All == 0) return 0;
  return static_cast<double>(disk.Used) / static_cast<double>(disk.All) * 100;
}

std::string diskLine(std::string_view label, const DiskStatus& disk) {
  return core::formatText("%.*s Disk Percentage: %.2f, Total: %0.2f GB, Avail: %0.2f GB, Used: %0.2f GB",
                          static_cast<int>(label.size()), label.data(), diskShare(disk),
                          static_cast<double>(disk.All) / kBytesPerGiB, static_cast<double>(disk.Avail) / kBytesPerGiB,
                          static_cast<double>(disk.Used) / kBytesPerGiB);
}

void diskCheck() {
  DiskStatus root = DiskUsage(kRootPath);
  DiskStatus home = DiskUsage(kHomePath);
  std::string rootLine = diskLine("Root", root);
  std::string homeLine = diskLine("Home", home);
  db::Handle handle = core::orFatal(db::newDB());
  std::string createdAt = sampleTimestamp();
  core::orFatal(handle.query(db::insertServerDiskUsage(createdAt, kRootPath, storedPercent(diskShare(root)))));
  core::orFatal(handle.query(db::insertServerDiskUsage(createdAt, kHomePath, storedPercent(diskShare(home)))));
  core::logInfo(rootLine);
  core::logInfo(homeLine);
}

}  // namespace tvo::checks
