#include "checks/sample_timestamp.h"

#include <cstdio>

namespace tvo::checks {

std::string formatSampleTimestamp(std::time_t utc) {
  std::tm parts{};
  gmtime_r(&utc, &parts);
  char text[32];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", parts.tm_year + 1900,
                             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string sampleTimestamp() { return formatSampleTimestamp(std::time(nullptr)); }

}  // namespace tvo::checks
