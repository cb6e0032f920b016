// A large made-up panel that the report benchmarks share, so each one measures the same rows.
#pragma once

#include <cstddef>

#include "report/data.h"

namespace tvo::bench {

// Rows of a large panel, alike in size to real ones, with a few characters outside ASCII.
report::Domain sampleDomain(std::size_t index);
report::User sampleUser(std::size_t index);

// A report of the given numbers of sites and users on a 2-CPU host.
report::Data samplePanel(std::size_t sites, std::size_t users);

}  // namespace tvo::bench
