// Asks statfs how full the filesystem holding a path is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace tvo::host {

// The two filesystems the agent watches and reports: the system's and the panel users'.
inline constexpr const char* kRootPath = "/";
inline constexpr const char* kHomePath = "/home";

// Usage in bytes of the filesystem that holds a path. Free includes the blocks reserved for
// the superuser, so Used + Avail can be less than All.
struct DiskStatus {
  std::uint64_t All = 0;
  std::uint64_t Used = 0;
  std::uint64_t Free = 0;
  std::uint64_t Avail = 0;
};

DiskStatus diskStatusFromBlocks(std::uint64_t blockSize, std::uint64_t blocks, std::uint64_t freeBlocks,
                                std::uint64_t availableBlocks);

// How long a statfs may take: a hung NFS server or a stopped FUSE daemon would otherwise hold
// the caller for as long as it hangs.
inline constexpr std::chrono::seconds kStatfsLimit{10};

// From statfs; a path that cannot be examined gives the all-zero record. The one error is a
// statfs that has not returned within the limit: it is left behind on a thread of its own.
core::Result<DiskStatus> DiskUsage(const std::string& path, std::chrono::seconds limit = kStatfsLimit);

}  // namespace tvo::host
