// The daily report job: a pause, then the report is gathered and posted to the collector.
#pragma once

#include "core/result.h"

namespace tvo::report {

// Gathers the report and posts it to the collector compiled in for the deployment.
core::Status sendReport();

// The daily job: a random pause of 3 to 599 s, then sendReport(), then the report's memory goes
// back to the system. Its error is the caller's to act on.
core::Status sendData();

}  // namespace tvo::report
