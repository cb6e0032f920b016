// /proc/loadavg of any bytes: whatever the parser accepts must be three finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/load_average.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvo::core::Result<tvo::host::LoadAverage> load =
      tvo::host::parseLoadAverage(std::string_view(reinterpret_cast<const char*>(data), size));
  // Only finite numbers may reach the statements.
  if (load.ok() && !(std::isfinite(load->Load1) && std::isfinite(load->Load5) && std::isfinite(load->Load15))) {
    __builtin_trap();
  }
  return 0;
}
