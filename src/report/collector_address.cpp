// Holds the configured collector address, so that only this file is rebuilt when it changes.
#include "report/collector_address.h"

namespace tvo::report {

std::string_view collectorAddress() { return TVO_COLLECTOR_URL; }

}  // namespace tvo::report
