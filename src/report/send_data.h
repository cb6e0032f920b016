// The daily report job: a pause, then the report is gathered and posted to the collector.
#pragma once

#include "core/result.h"

namespace tvo::report {

// The daily job's work: a random pause of 3 to 599 s, then the report is gathered and posted
// to the collector compiled in for the deployment, then its memory goes back to the system.
// Its error is the caller's to act on.
core::Status sendData();

}  // namespace tvo::report
