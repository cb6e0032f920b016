// Writes a percentage as the metric tables store it.
#pragma once

#include <string>

namespace tvo::checks {

// A percentage as stored: rounded to a whole number, halves away from zero, in plain digits
// however large (42, 100, 0, 100000; never an exponent). The percentage must be finite: the
// shares refuse to be anything else.
std::string storedPercent(double percent);

}  // namespace tvo::checks
