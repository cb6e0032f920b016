// Sets up the database client library once per process, before any job connects.
#pragma once

#include "core/result.h"

namespace tvo::db {

// Initialises the client library and loads the login plugins it would otherwise load from disk
// at the first login that needs them; that loading races when several jobs log in at the same
// instant. It also takes the process's trusted-authority locations for the collector and hides
// them from the library's TLS (core/trust_locations.h), which changes the environment: call it at
// start-up, before any thread exists; later calls return the first outcome. A
// plugin that is not installed is no error: a server that asks for it refuses the login then.
core::Status startClientLibrary();

}  // namespace tvo::db
