#include "checks/cpu_check.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "checks/sample_timestamp.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "core/log.h"
#include "db/handle.h"
#include "db/statements.h"

namespace tvo::checks {

core::Result<double> cpuShare(const CpuStats& first, const CpuStats& second) {
  double user = static_cast<double>(second.User - first.User);
  double total = static_cast<double>(second.Total - first.Total);
  double share = std::ceil((user / total * 100) * 100) / 100;
  if (!std::isfinite(share)) {
    return core::Error{"cannot compute CPU utilization: no CPU time passed between two readings of " +
                       std::string(kProcStat)};
  }
  return share;
}

std::string cpuLine(double share) { return core::formatText("CPU Utilization: %.0f", share); }

void cpuCheck() {
  CpuStats first = core::orFatal(readCpuStats());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  CpuStats second = core::orFatal(readCpuStats());
  double share = core::orFatal(cpuShare(first, second));
  // Connected only after the second reading, so the connection stays out of the measured second.
  db::Handle handle = core::orFatal(db::newDB());
  std::string createdAt = sampleTimestamp();
  core::orFatal(handle.query(db::insertServerCpu(createdAt, storedPercent(share))));
  core::logInfo(cpuLine(share));
}

}  // namespace tvo::checks
