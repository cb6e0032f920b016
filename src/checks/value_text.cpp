#include "checks/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tvo::checks {

std::string storedPercent(double percent) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, std::round(percent));
  return std::string(text, end);
}

std::string formatText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace tvo::checks
