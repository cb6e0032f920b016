// The load averages' two-decimal texts, their log line, and the check that records the three rows.
#include "checks/load_average_check.h"

#include <utility>

#include "checks/record.h"
#include "core/format.h"
#include "db/statements.h"

namespace tvo::checks {

// Ties are settled on the exact binary value: 0.125 gives "0.12" and 0.375 gives "0.38".
std::string loadText(double load) { return core::formatText("%0.2f", load); }

std::string loadAverageLine(const host::LoadAverage& load) {
  return core::formatText("Load Average: 1 Minute: %0.2f, 5 Minutes:  %0.2f, 15 Minutes: %0.2f", load.Load1, load.Load5,
                          load.Load15);
}

core::Status loadAverageCheck() {
  TVO_TRY_ASSIGN(const host::LoadAverage load, host::readLoadAverage());
  return recordSample([&load](const std::string& createdAt) -> core::Result<Sample> {
    // The statements start empty and are filled below, one for each period; the single line covers
    // all three.
    Sample sample{{}, {loadAverageLine(load)}};
    const std::pair<const char*, double> periods[] = {{"1", load.Load1}, {"5", load.Load5}, {"15", load.Load15}};
    for (const auto& [period, value] : periods) {
      // The three rows share one time stamp, and loadText uses the same two-decimal format as the
      // log line, so stored and logged values agree.
      sample.statements.push_back(db::insertServerLoadAverage(createdAt, period, loadText(value)));
    }
    return sample;
  });
}

}  // namespace tvo::checks
