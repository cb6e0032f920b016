#include "checks/value_text.h"

#include <charconv>
#include <cmath>

namespace tvo::checks {

std::string storedPercent(double percent) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, std::round(percent));
  return std::string(text, end);
}

}  // namespace tvo::checks
