#pragma once

#include <cstdint>

namespace tvo::report {

// CPUs in the process's affinity mask as it was at the first call; 1 when it cannot be read
// or is empty. Start-up calls it once before any job runs, so that a later change of the
// affinity is not seen.
std::int64_t cpuCount();

// The affinity mask's CPUs as they are now, with room for 65,536 CPUs.
std::int64_t countAffinityCpus();

// Whole MiB of a memory total in bytes, rounded down.
double memoryMiB(std::uint64_t totalBytes);

// Whole GiB of "/" and "/home" together, rounded down. Equal totals are taken for one
// filesystem seen twice and counted once.
std::int64_t diskGiB(std::uint64_t rootBytes, std::uint64_t homeBytes);

}  // namespace tvo::report
