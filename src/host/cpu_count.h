// Counts the CPUs the agent may run on, once at start so that the count stays as it was then.
#pragma once

#include <cstdint>

namespace tvo::host {

// The affinity mask's CPUs as they are now, with room for 65,536 CPUs; 1 when the mask cannot
// be read or is empty.
std::int64_t countAffinityCpus();

// Takes the count for cpuCount(); start-up calls it before any job runs, so that a later change
// of the affinity is not seen.
void captureCpuCount();

// The count taken by captureCpuCount(), or at the first call when nothing took it before.
std::int64_t cpuCount();

}  // namespace tvo::host
