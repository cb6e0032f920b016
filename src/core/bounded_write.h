// Writes to a descriptor that may stop draining (a stuck journal, a full pipe) without hanging.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/file_descriptor.h"
#include "core/poll_until.h"

namespace tvo::core {

// Writes all of the bytes, waiting for the descriptor to take them (poll) until the deadline; a
// deadline already past still writes to a descriptor that is ready. The descriptor's flags are
// left alone: O_NONBLOCK on 0-2 would change them for the parent shell or the journal too.
std::optional<WriteFailure> writeBefore(int fd, std::string_view bytes, Deadline deadline);

}  // namespace tvo::core
