// The minute's UTC text, formatted from an instant, and read from the precise wall clock.
#include "checks/sample_timestamp.h"

#include <cstdio>

#include "core/clock.h"

namespace tvo::checks {

std::string formatSampleTimestamp(std::time_t utc) {
  std::tm parts{};
  gmtime_r(&utc, &parts);
  char text[32];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", parts.tm_year + 1900, parts.tm_mon + 1,
                             parts.tm_mday, parts.tm_hour, parts.tm_min);
  return std::string(text, static_cast<std::size_t>(length));
}

// The precise wall clock, not time(): time() reads a coarse clock that can still show the
// previous second for some milliseconds after it has turned, and so the previous minute.
std::string sampleTimestamp() { return formatSampleTimestamp(core::systemClock().wallSeconds()); }

}  // namespace tvo::checks
