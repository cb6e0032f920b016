// The daily report job: a pause, then the report is gathered and posted to the collector compiled in.
#pragma once

#include <string_view>

#include "core/result.h"

namespace tvo::report {

// The collector this build's reports go to, given as TVO_COLLECTOR_URL when the agent is built
// for a deployment.
std::string_view collectorAddress();

// The daily job's work: a random pause of 3 to 599 s, then the report is gathered and posted
// to the collector compiled in for the deployment, then its memory goes back to the system.
// Its error is the caller's to act on.
core::Status sendData();

}  // namespace tvo::report
