// Whether a Host field names a host at all, so that a malformed one is refused rather than served.
#pragma once

#include <string_view>

namespace tvo::health {

// A host as URIs write it (a registered name or IPv4 address, or an IPv6 or future address in
// brackets), then an optional ":" and digits. An empty value is a valid, empty name. Nothing
// is looked up: the answer is the same whatever host the client meant.
bool isHostField(std::string_view value);

}  // namespace tvo::health
