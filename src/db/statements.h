#pragma once

#include <string>
#include <string_view>

namespace tvo::db {

// The statements on the panel tables. Every value is formed by the agent itself (a timestamp,
// digits, a fixed disk name); none comes from outside, so none needs escaping.
std::string insertServerCpu(std::string_view createdAt, std::string_view value);
std::string insertServerMemory(std::string_view createdAt, std::string_view value);
std::string insertServerLoadAverage(std::string_view createdAt, std::string_view period, std::string_view value);
std::string insertServerDiskUsage(std::string_view createdAt, std::string_view disk, std::string_view value);

inline constexpr std::string_view kSelectDomains = "SELECT created_at, domain_name, php_version, application FROM domain";
inline constexpr std::string_view kSelectUsers = "SELECT created_at, user_name, first_name, last_name, email FROM user";
// name is one of the agent's own setting names: cloud, server_uid, version, edition.
std::string selectConfigValue(std::string_view name);

}  // namespace tvo::db
