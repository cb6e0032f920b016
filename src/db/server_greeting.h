// Whether the database server offers TLS, read from its greeting before the login's own connection.
#pragma once

#include <cstddef>
#include <optional>

#include "core/result.h"

namespace tvo::db {

// Connects to the server on a connection of its own and reads the capability flags of its
// greeting. The library cannot be asked to use TLS only where it is offered: told to use it, it
// goes on in clear where the server has none, and its SHA-256 login methods then send the
// password unencrypted. false also when the server cannot be reached or sends something else
// (an error packet): the login's own connection then reports that in the library's words. An
// Error only when the server takes the connection and sends nothing within timeoutSeconds.
core::Result<bool> serverOffersTls(const char* host, unsigned port, unsigned timeoutSeconds);

// The TLS flag of a greeting from its first bytes: nothing while more bytes are needed to tell,
// false for anything but a protocol 10 greeting.
std::optional<bool> greetingOffersTls(const unsigned char* bytes, std::size_t size);

}  // namespace tvo::db
