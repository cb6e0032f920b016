// Hands freed heap memory back to the kernel after a burst, so a sleeping agent stays small.
#pragma once

#include <functional>

#include "core/result.h"

namespace tvo::core {

// glibc keeps freed chunks mapped for reuse; after a burst (a daily report, a flood of
// connections) that is megabytes resident for the rest of the day. Costs a walk of the heap,
// so call it after bursts only, never on a hot path.
void returnFreedMemory() noexcept;

// Runs work on a thread of its own, waits for it, and then hands the freed memory back. A
// thread keeps what it frees in a cache of its own (glibc's per-thread cache) and the TLS
// library keeps per-thread state, both for as long as the thread lives: on the long-lived job
// threads, whose TLS logins churn hundreds of kilobytes a minute, that stayed resident and grew.
// A thread that ends gives both back. An exception from work is rethrown here; when no thread
// can be started, work runs on the calling thread.
Status runThenReturnMemory(const std::function<Status()>& work);

}  // namespace tvo::core
