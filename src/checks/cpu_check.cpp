// The CPU share from two readings of /proc/stat, its log line, and the check that takes both readings.
#include "checks/cpu_check.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "checks/record.h"
#include "checks/value_text.h"
#include "core/format.h"
#include "db/statements.h"

namespace tvo::checks {

core::Result<double> cpuShare(const host::CpuStats& first, const host::CpuStats& second) {
  double user = static_cast<double>(second.User - first.User);
  double total = static_cast<double>(second.Total - first.Total);
  double share = std::ceil((user / total * 100) * 100) / 100;
  if (!std::isfinite(share)) {
    return core::Error{"cannot compute CPU utilization: no CPU time passed between two readings of " +
                       std::string(host::kProcStat)};
  }
  return share;
}

std::string cpuLine(double share) { return core::formatText("CPU Utilization: %.0f", share); }

core::Status cpuCheck() {
  TVO_TRY_ASSIGN(const host::CpuStats first, host::readCpuStats());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  TVO_TRY_ASSIGN(const host::CpuStats second, host::readCpuStats());
  TVO_TRY_ASSIGN(const double share, cpuShare(first, second));
  // Recorded only after the second reading, so the connection stays out of the measured second.
  return recordSample([share](const std::string& createdAt) -> core::Result<Sample> {
    return Sample{{db::insertServerCpu(createdAt, storedPercent(share))}, {cpuLine(share)}};
  });
}

}  // namespace tvo::checks
