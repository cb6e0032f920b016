// The checks' one record step: the database opened, the time stamp taken, the rows inserted, the lines logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tvo::checks {

// What one run of a check stores and says.
struct Sample {
  // Run in this order; the rows already written stay when a later statement fails.
  std::vector<std::string> statements;
  // Logged in this order, once every row is in.
  std::vector<std::string> lines;
};

// Forms a run's sample for the time stamp of its rows. It is called with the database open, so
// an error it returns comes after one of the database's own.
using SampleFor = std::function<core::Result<Sample>(const std::string& createdAt)>;

// Opens the database, takes the time stamp, forms the sample, runs its statements and logs its
// lines, in that order; the first error ends the step. A check calls it once its readings are
// in, so that the connection stays out of what it measures.
core::Status recordSample(const SampleFor& sampleFor);

}  // namespace tvo::checks
