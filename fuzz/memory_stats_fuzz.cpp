// /proc/meminfo of any bytes: the memory parser may fail only on an over-long line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/memory_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvo::core::Result<tvo::host::MemoryStats> stats =
      tvo::host::parseMemoryStats(std::string_view(reinterpret_cast<const char*>(data), size));
  // The only failure is an over-long line.
  if (!stats.ok() && stats.error().text != "scan error for /proc/meminfo: line longer than 65535 bytes") {
    __builtin_trap();
  }
  return 0;
}
