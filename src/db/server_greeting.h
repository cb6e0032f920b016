// Whether the database server offers TLS, read from the first bytes of its greeting.
#pragma once

#include <cstddef>
#include <optional>

namespace tvo::db {

// The TLS flag of a greeting from its first bytes: nothing while more bytes are needed to tell,
// false for anything but a protocol 10 greeting (an error packet, say).
std::optional<bool> greetingOffersTls(const unsigned char* bytes, std::size_t size);

}  // namespace tvo::db
