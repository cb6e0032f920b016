#include "checks/load_average_check.h"

#include <utility>

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/handle.h"
#include "db/statements.h"

namespace tvo::checks {

std::string loadText(double load) { return core::formatText("%0.2f", load); }

std::string loadAverageLine(const LoadAverage& load) {
  return core::formatText("Load Average: 1 Minute: %0.2f, 5 Minutes:  %0.2f, 15 Minutes: %0.2f", load.Load1, load.Load5,
                    load.Load15);
}

void loadAverageCheck() {
  LoadAverage load = core::orFatal(readLoadAverage());
  db::Handle handle = core::orFatal(db::newDB());
  std::string createdAt = sampleTimestamp();
  const std::pair<const char*, double> periods[] = {{"1", load.Load1}, {"5", load.Load5}, {"15", load.Load15}};
  for (const auto& [period, value] : periods) {
    core::orFatal(handle.query(db::insertServerLoadAverage(createdAt, period, loadText(value))));
  }
  core::logInfo(loadAverageLine(load));
}

}  // namespace tvo::checks
