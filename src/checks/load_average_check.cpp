// The load-average check: the kernel's three load averages, stored each minute.
#include "checks/load_average_check.h"

#include <utility>

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/connect.h"
#include "db/statements.h"

namespace tvo::checks {

std::string loadText(double load) { return core::formatText("%0.2f", load); }

std::string loadAverageLine(const host::LoadAverage& load) {
  return core::formatText("Load Average: 1 Minute: %0.2f, 5 Minutes:  %0.2f, 15 Minutes: %0.2f", load.Load1, load.Load5,
                    load.Load15);
}

core::Status sampleLoadAverage() {
  TVO_TRY_ASSIGN(const host::LoadAverage load, host::readLoadAverage());
  TVO_TRY_ASSIGN(db::Handle handle, db::newDB());
  std::string createdAt = sampleTimestamp();
  const std::pair<const char*, double> periods[] = {{"1", load.Load1}, {"5", load.Load5}, {"15", load.Load15}};
  for (const auto& [period, value] : periods) {
    TVO_TRY(handle.query(db::insertServerLoadAverage(createdAt, period, loadText(value))));
  }
  core::logInfo(loadAverageLine(load));
  return {};
}

}  // namespace tvo::checks
