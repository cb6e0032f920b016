// Stamps the rows of one minute with that minute, in UTC.
#pragma once

#include <ctime>
#include <string>

namespace tvo::checks {

// "YYYY-MM-DD HH:MM:00" in UTC: every row of one minute carries the same minute, whatever the
// host's zone and however late in the minute the row is written.
std::string formatSampleTimestamp(std::time_t utc);
std::string sampleTimestamp();

}  // namespace tvo::checks
