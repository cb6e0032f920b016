// A rounded percentage printed by to_chars, never through the locale or in exponent form.
#include "checks/value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tvo::checks {

std::string storedPercent(double percent) {
  // Room for the digits of the largest double; adding 0.0 turns a rounded -0 into 0.
  char text[std::numeric_limits<double>::max_exponent10 + 3];
  auto [end, error] = std::to_chars(text, text + sizeof text, std::round(percent) + 0.0, std::chars_format::fixed);
  return std::string(text, end);
}

}  // namespace tvo::checks
