// Reads /proc/loadavg: the three load averages the kernel keeps.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tvo::host {

inline constexpr const char* kProcLoadavg = "/proc/loadavg";

struct LoadAverage {
  double Load1 = 0;
  double Load5 = 0;
  double Load15 = 0;
};

// The first three numbers of the text; path only names the file in the error text.
core::Result<LoadAverage> parseLoadAverage(std::string_view text, std::string_view path = kProcLoadavg);
core::Result<LoadAverage> readLoadAverage(const std::string& path = kProcLoadavg);

}  // namespace tvo::host
