#pragma once

#include <string>

namespace tvo::checks {

// A percentage as stored: rounded to a whole number, halves away from zero, in plain digits
// (the shortest text that reads back to the same double: 42, 100, 0).
std::string storedPercent(double percent);

}  // namespace tvo::checks
