// Waits for a descriptor to become ready until a deadline, however often a signal interrupts the wait.
#pragma once

#include <chrono>
#include <optional>

namespace tvo::core {

using Deadline = std::chrono::steady_clock::time_point;

// poll() for the events on one descriptor until the deadline (none: for as long as it takes);
// after a signal it waits only for what is left of the time. Returns poll's count (1 ready, 0 the
// deadline came first, -1 failed with errno) and what was seen in revents.
int pollUntil(int fd, short events, std::optional<Deadline> deadline, short& revents);

}  // namespace tvo::core
