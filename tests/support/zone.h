// Time zones that bring a local time a few seconds ahead instead of waiting for it.
#pragma once

#include <ctime>
#include <string>

namespace tvo::test {

// The TZ value of a zone in which the UTC instant `at` reads the given local time of day
// (seconds after midnight): glibc takes offsets with seconds, such as "XXX-8:07:55".
std::string zoneReading(std::time_t at, int localSecondOfDay);

// The TZ value of a zone, at most a minute ahead of UTC, in which `at` begins a local minute.
std::string zoneWithSecondZeroAt(std::time_t at);

}  // namespace tvo::test
