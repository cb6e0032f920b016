// The collector this build's reports go to, chosen when the agent is built for a deployment.
#pragma once

#include <string_view>

namespace tvo::report {

// The address given as TVO_COLLECTOR_URL at configure time.
std::string_view collectorAddress();

}  // namespace tvo::report
