// /proc/stat of any bytes: the CPU parser must give counters or one of its own errors, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/cpu_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvo::core::Result<tvo::host::CpuStats> stats =
      tvo::host::parseCpuStats(std::string_view(reinterpret_cast<const char*>(data), size));
  // Any text gives counters or one of the reader's own error texts.
  if (!stats.ok() && !stats.error().text.starts_with("failed to scan ")) {
    __builtin_trap();
  }
  return 0;
}
