// The INSERT statements that store the checks' readings in the panel's metric tables.
#pragma once

#include <string>
#include <string_view>

namespace tvo::db {

// The statements that store the checks' readings in the panel tables. Every value is formed by
// the agent itself (a timestamp, digits, a fixed disk name); none comes from outside, so none
// needs escaping.
std::string insertServerCpu(std::string_view createdAt, std::string_view value);
std::string insertServerMemory(std::string_view createdAt, std::string_view value);
std::string insertServerLoadAverage(std::string_view createdAt, std::string_view period, std::string_view value);
std::string insertServerDiskUsage(std::string_view createdAt, std::string_view disk, std::string_view value);

}  // namespace tvo::db
