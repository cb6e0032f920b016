// Writes to a descriptor that may stop draining (a stuck journal, a full pipe) without hanging.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tvo::core {

using Deadline = std::chrono::steady_clock::time_point;

// Why a bounded write failed; the text is what write-failure reports show.
struct WriteFailure {
  std::string reason;     // the system's description, "short write" or "timed out"
  bool timedOut = false;  // the descriptor did not take the bytes before the deadline
  std::size_t written = 0;  // bytes taken before the failure: more than none leaves a line open
};

// Writes all of the bytes, waiting for the descriptor to take them (poll) until the deadline; a
// deadline already past still writes to a descriptor that is ready. The descriptor's flags are
// left alone: O_NONBLOCK on 0-2 would change them for the parent shell or the journal too.
std::optional<WriteFailure> writeBefore(int fd, std::string_view bytes, Deadline deadline);

}  // namespace tvo::core
