#pragma once

#include <string>

#include "checks/load_average.h"

namespace tvo::checks {

// A load average as stored and logged: two decimals, a tie going to the even neighbour.
std::string loadText(double load);
std::string loadAverageLine(const LoadAverage& load);

// Records the 1-, 5- and 15-minute load averages; every failure ends the process.
void loadAverageCheck();

}  // namespace tvo::checks
