// Reads /proc/stat: the CPU time counters since boot, summed over all CPUs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/line_scanner.h"

namespace tvo::host {

inline constexpr const char* kProcStat = "/proc/stat";

// The first line of /proc/stat, in clock ticks since boot. Counters the line lacks are 0.
struct CpuStats {
  std::uint64_t User = 0;
  std::uint64_t Nice = 0;
  std::uint64_t System = 0;
  std::uint64_t Idle = 0;
  std::uint64_t Iowait = 0;
  std::uint64_t Irq = 0;
  std::uint64_t Softirq = 0;
  std::uint64_t Steal = 0;
  std::uint64_t Guest = 0;
  std::uint64_t GuestNice = 0;
  // Every counter read except guest and guest_nice, which the kernel already counts in user and nice.
  std::uint64_t Total = 0;
};

// path only names the file in error texts.
core::Result<CpuStats> parseCpuStats(LineScanner& lines, std::string_view path);
core::Result<CpuStats> parseCpuStats(std::string_view text);
core::Result<CpuStats> readCpuStats(const std::string& path = kProcStat);

}  // namespace tvo::host
