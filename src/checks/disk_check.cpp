// A filesystem's used share and log line, and the check that records / and /home.
#include "checks/disk_check.h"

#include "checks/record.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "db/statements.h"

namespace tvo::checks {
namespace {

// 2^30, so the "GB" in the log line are binary: 53687091200 bytes print as 50.00.
constexpr double kBytesPerGiB = 1073741824.0;

}  // namespace

double diskShare(const host::DiskStatus& disk) {
  // A zero total would make the division below 0/0, a NaN, and storedPercent takes finite values
  // only.
  if (disk.All == 0) return 0;
  return static_cast<double>(disk.Used) / static_cast<double>(disk.All) * 100;
}

std::string diskLine(std::string_view label, const host::DiskStatus& disk) {
  // The label is a view that need not end in a null byte, so its length goes along as the int that
  // %.*s expects.
  return core::formatText("%.*s Disk Percentage: %.2f, Total: %0.2f GB, Avail: %0.2f GB, Used: %0.2f GB",
                          static_cast<int>(label.size()), label.data(), diskShare(disk),
                          static_cast<double>(disk.All) / kBytesPerGiB, static_cast<double>(disk.Avail) / kBytesPerGiB,
                          static_cast<double>(disk.Used) / kBytesPerGiB);
}

core::Status diskCheck() {
  // Both filesystems are read before the database is opened, so a failure on either one leaves no
  // row for both.
  TVO_TRY_ASSIGN(const host::DiskStatus root, host::DiskUsage(host::kRootPath));
  TVO_TRY_ASSIGN(const host::DiskStatus home, host::DiskUsage(host::kHomePath));
  const std::string rootLine = diskLine("Root", root);
  const std::string homeLine = diskLine("Home", home);
  // The captures are references to locals of this call, so the lambda must not be kept beyond it.
  return recordSample([&](const std::string& createdAt) -> core::Result<Sample> {
    // The row holds a whole percentage where the log shows two decimals: a share of 41.5 is stored
    // as 42 and logged as 41.50.
    return Sample{{db::insertServerDiskUsage(createdAt, host::kRootPath, storedPercent(diskShare(root))),
                   db::insertServerDiskUsage(createdAt, host::kHomePath, storedPercent(diskShare(home)))},
                  {rootLine, homeLine}};
  });
}

}  // namespace tvo::checks
