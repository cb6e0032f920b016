// Collects the daily report's records from the panel database and the host, and encodes them as JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "report/data.h"

namespace tvo::report {

// What the host, not the panel database, puts into the report, in the report's units.
struct HostFacts {
  std::int64_t Cpu = 0;
  double Memory = 0;      // whole MiB
  std::int64_t Disk = 0;  // whole GiB of "/" and "/home"
};

// Reads the memory total, the usage of "/" and then of "/home", and the CPU count.
core::Result<HostFacts> readHostFacts();

// Where gatherData takes the host facts from; the check hands in the ones it has already read.
using HostFactsSource = std::function<core::Result<HostFacts>()>;

// Opens the panel database, reads the sites, users and configuration values and, at the daily
// job's point between them, the host facts, and returns the report's records. The database
// handle is closed when it returns.
core::Result<Data> gatherData(const HostFactsSource& hostFacts = readHostFacts);

// gatherData() as the report's JSON text. Nothing is kept: the records are dropped once encoded.
core::Result<std::string> gatherReport();

}  // namespace tvo::report
