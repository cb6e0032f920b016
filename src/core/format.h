// printf into a std::string, for the check lines and the log, always in the C locale.
#pragma once

#include <cstdarg>
#include <string>

namespace tvo::core {

// printf into a string; numbers follow the C locale, which the agent never changes.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, std::va_list args);

}  // namespace tvo::core
