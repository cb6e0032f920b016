// The record step's one sequence, shared by the four checks.
#include "checks/record.h"

#include "checks/sample_timestamp.h"
#include "core/heap.h"
#include "core/log.h"
#include "db/connect.h"

namespace tvo::checks {

namespace {

core::Status writeSample(const SampleFor& sampleFor) {
  TVO_TRY_ASSIGN(db::Handle handle, db::newDB());
  const std::string createdAt = sampleTimestamp();
  TVO_TRY_ASSIGN(const Sample sample, sampleFor(createdAt));
  for (const std::string& statement : sample.statements) TVO_TRY(handle.query(statement));
  for (const std::string& line : sample.lines) core::logInfo(line);
  return {};
}

}  // namespace

core::Status recordSample(const SampleFor& sampleFor) {
  // A TLS login leaves hundreds of kilobytes cached by the thread that made it; the check's own
  // thread lives as long as the agent, so the login gets a thread that ends with the step.
  return core::runThenReturnMemory([&] { return writeSample(sampleFor); });
}

}  // namespace tvo::checks
