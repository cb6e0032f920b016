#pragma once

#include <string>
#include <string_view>

#include "checks/disk_usage.h"

namespace tvo::checks {

inline constexpr const char* kRootPath = "/";
inline constexpr const char* kHomePath = "/home";

// Used over all blocks in percent; 0 for a filesystem that could not be examined.
double diskShare(const DiskStatus& disk);
// label is "Root" or "Home".
std::string diskLine(std::string_view label, const DiskStatus& disk);

// Records the used share of the filesystems holding / and /home; every failure ends the process.
void diskCheck();

}  // namespace tvo::checks
