// What main does before any job starts: the standard descriptors held, the log file opened.
#pragma once

#include "core/options.h"

namespace tvo::core {

// Occupies any closed descriptor among 0, 1 and 2 with /dev/null opened read-only. Otherwise
// the log file or a database socket could land on descriptor 1 and receive the lines meant for
// standard output; this way a write to a closed standard output still fails (EBADF).
void reserveStandardDescriptors();

// Opens the log file (created 0666 less umask, appended to, never truncated, never closed) and
// points the logger at standard output and the file, with the threshold the options ask for.
// A log file that cannot be opened ends the process through panic, status 2.
void startLogging(const Options& options);

}  // namespace tvo::core
