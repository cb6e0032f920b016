// The report's memory and disk sizes, from bytes to the whole units the collector expects.
#pragma once

#include <cstdint>

namespace tvo::report {

// Whole MiB of a memory total in bytes, rounded down.
double memoryMiB(std::uint64_t totalBytes);

// Whole GiB of "/" and "/home" together, rounded down. Equal totals are taken for one
// filesystem seen twice and counted once.
std::int64_t diskGiB(std::uint64_t rootBytes, std::uint64_t homeBytes);

}  // namespace tvo::report
