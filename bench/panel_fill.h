// Fills a throwaway panel database with a large sample panel, for the report benchmarks.
#pragma once

#include <cstddef>

#include "support/mariadb.h"

namespace tvo::bench {

// The sample sites and users 0 to rows-1 (report_sample.h) and the four configuration values.
void fillPanel(const test::MariaDb& panel, std::size_t rows);

}  // namespace tvo::bench
