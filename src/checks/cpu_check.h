// The CPU check: the user share of CPU time over one second, stored each minute.
#pragma once

#include <string>

#include "core/result.h"
#include "host/cpu_stats.h"

namespace tvo::checks {

// The user share in percent between two readings, rounded up to two decimals. Only the user
// counter is the numerator; nice, system and the rest count toward the total alone. An error
// when no CPU time passed between the readings, as the share is then no number.
core::Result<double> cpuShare(const host::CpuStats& first, const host::CpuStats& second);
std::string cpuLine(double share);

// Samples the CPU over one second and records the share; the schedule ends the process with
// the error this returns.
core::Status cpuCheck();

}  // namespace tvo::checks
