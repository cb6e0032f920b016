// Asks statfs how full the filesystem holding a path is.
#include "host/disk_usage.h"

#include <sys/vfs.h>

namespace tvo::host {

DiskStatus diskStatusFromBlocks(std::uint64_t blockSize, std::uint64_t blocks, std::uint64_t freeBlocks,
                                std::uint64_t availableBlocks) {
  return DiskStatus{
      .All = blocks * blockSize,
      .Used = (blocks - freeBlocks) * blockSize,
      .Free = freeBlocks * blockSize,
      .Avail = availableBlocks * blockSize,
  };
}

DiskStatus DiskUsage(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return DiskStatus{};
  return diskStatusFromBlocks(static_cast<std::uint64_t>(info.f_bsize), info.f_blocks, info.f_bfree, info.f_bavail);
}

}  // namespace tvo::host
