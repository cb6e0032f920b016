// Asks statfs how full the filesystem holding a path is, on a thread that a hung mount may keep.
#include "host/disk_usage.h"

#include <sys/vfs.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

namespace {

// What the statfs thread and its caller share; whichever of them lets go last frees it.
struct PendingStatfs {
  std::mutex lock;
  std::condition_variable done;
  std::optional<DiskStatus> status;  // guarded by lock
};

DiskStatus statfsNow(const std::string& path) {
  struct statfs info = {};
  if (::statfs(path.c_str(), &info) != 0) return DiskStatus{};
  return diskStatusFromBlocks(static_cast<std::uint64_t>(info.f_bsize), info.f_blocks, info.f_bfree, info.f_bavail);
}

}  // namespace

core::Result<DiskStatus> DiskUsage(const std::string& path, std::chrono::seconds limit) {
  auto pending = std::make_shared<PendingStatfs>();
  // The kernel gives no way to cancel a statfs, nor to bound it: a thread that may be left
  // behind is the only bound.
  std::thread([pending, path] {
    DiskStatus status = statfsNow(path);
    std::lock_guard guard(pending->lock);
    pending->status = status;
    pending->done.notify_one();
  }).detach();
  std::unique_lock guard(pending->lock);
  if (!pending->done.wait_for(guard, limit, [&] { return pending->status.has_value(); })) {
    return core::Error{"statfs " + path + ": no answer within the time limit of " + std::to_string(limit.count()) +
                       " s"};
  }
  return *pending->status;
}

}  // namespace tvo::host
