// The database password setting: TVO_DB_PASSWORD or the password file, read once before any job runs.
#pragma once

#include <string>

#include "core/result.h"

namespace tvo::db {

inline constexpr const char* kPasswordVariable = "TVO_DB_PASSWORD";
inline constexpr const char* kPasswordFile = "/etc/tvo-agent/db-password";

// The password setting: the variable's value when it is set (variable is null when unset),
// else the first line of the file without its CR/LF. Errors name the setting, never a value.
core::Result<std::string> resolveDatabasePassword(const char* variable, const std::string& file);

// Reads the setting once at start-up, before any job runs, and keeps it for newDB.
core::Status loadDatabasePassword();

// The password kept by loadDatabasePassword (empty before it has succeeded).
const std::string& databasePassword();

}  // namespace tvo::db
