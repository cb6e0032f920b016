// The processor architecture this agent was built for, in Debian's naming, as the report gives it.
#pragma once

#include <string_view>

namespace tvo::report {

// Debian's name of the build's architecture ("amd64", "arm64", ...), taken when the build was
// configured.
std::string_view buildArchitecture();

}  // namespace tvo::report
