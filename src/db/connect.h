// Opens the agent's connection to the panel database.
#pragma once

#include "core/result.h"
#include "db/handle.h"

namespace tvo::db {

// Connects to the panel database and pings it. Every failure is returned: the connection or
// ping refused, and the client library that cannot be set up.
core::Result<Handle> newDB();

}  // namespace tvo::db
