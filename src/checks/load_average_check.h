// The load-average check: the kernel's three load averages, stored each minute.
#pragma once

#include <string>

#include "core/result.h"
#include "host/load_average.h"

namespace tvo::checks {

// A load average as stored and logged: two decimals, a tie going to the even neighbour.
std::string loadText(double load);
std::string loadAverageLine(const host::LoadAverage& load);

// Records the 1-, 5- and 15-minute load averages; the schedule ends the process with the error
// this returns.
core::Status loadAverageCheck();

}  // namespace tvo::checks
