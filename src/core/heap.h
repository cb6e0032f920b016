// Hands freed heap memory back to the kernel after a burst, so a sleeping agent stays small.
#pragma once

#include <malloc.h>

namespace tvo::core {

// glibc keeps freed chunks mapped for reuse; after a burst (a daily report, a flood of
// connections) that is megabytes resident for the rest of the day. Costs a walk of the heap,
// so call it after bursts only, never on a hot path.
inline void returnFreedMemory() noexcept { ::malloc_trim(0); }

}  // namespace tvo::core
