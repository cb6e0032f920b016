// Reads /proc/meminfo: the memory sizes the checks and the report need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/line_scanner.h"

namespace tvo::host {

inline constexpr const char* kProcMeminfo = "/proc/meminfo";

// Memory sizes in bytes from /proc/meminfo; a field without a readable line is 0.
struct MemoryStats {
  std::uint64_t Total = 0;
  std::uint64_t Used = 0;
  std::uint64_t Buffers = 0;
  std::uint64_t Cached = 0;
  std::uint64_t Free = 0;
  std::uint64_t Available = 0;
  // Kernels before 3.14 have no MemAvailable line; Used is then estimated from the others.
  bool HasAvailable = false;
};

// path only names the file in error texts.
core::Result<MemoryStats> parseMemoryStats(LineScanner& lines, std::string_view path);
core::Result<MemoryStats> parseMemoryStats(std::string_view text);
core::Result<MemoryStats> readMemoryStats(const std::string& path = kProcMeminfo);

}  // namespace tvo::host
