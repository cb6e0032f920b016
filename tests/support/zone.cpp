// Time zones that bring a local time a few seconds ahead.
#include "support/zone.h"

#include <cstdio>

namespace tvo::test {
namespace {

constexpr int kSecondsPerDay = 86400;

// "XXX-H:MM:SS": local time is UTC plus that much.
std::string zoneAhead(int shift) {
  char zone[32];
  std::snprintf(zone, sizeof zone, "XXX-%d:%02d:%02d", shift / 3600, shift / 60 % 60, shift % 60);
  return zone;
}

}  // namespace

std::string zoneReading(std::time_t at, int localSecondOfDay) {
  const int utcSecondOfDay = static_cast<int>(at % kSecondsPerDay);
  return zoneAhead(((localSecondOfDay - utcSecondOfDay) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay);
}

std::string zoneWithSecondZeroAt(std::time_t at) { return zoneAhead(static_cast<int>((60 - at % 60) % 60)); }

}  // namespace tvo::test
