// The disk check: the used share of the filesystems holding / and /home, stored each minute.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "host/disk_usage.h"

namespace tvo::checks {

// Used over all blocks in percent; 0 for a filesystem that could not be examined.
double diskShare(const host::DiskStatus& disk);
// label is "Root" or "Home".
std::string diskLine(std::string_view label, const host::DiskStatus& disk);

// Records the used share of the filesystems holding / and /home; the schedule ends the process
// with the error this returns.
core::Status diskCheck();

}  // namespace tvo::checks
