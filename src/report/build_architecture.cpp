// Holds the architecture name found at configure time, so that only this file carries it.
#include "report/build_architecture.h"

namespace tvo::report {

std::string_view buildArchitecture() { return TVO_ARCHITECTURE; }

}  // namespace tvo::report
