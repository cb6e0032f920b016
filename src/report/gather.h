// Collects the daily report's records from the panel database and the host, and encodes them as JSON.
#pragma once

#include <string>

#include "core/result.h"
#include "report/data.h"

namespace tvo::report {

// Opens the panel database, reads the sites, users and configuration values and the host facts
// in the daily job's order, and returns the report's records. The database handle is closed
// when it returns.
core::Result<Data> gatherData();

// gatherData() as the report's JSON text. Nothing is kept: the records are dropped once encoded.
core::Result<std::string> gatherReport();

}  // namespace tvo::report
