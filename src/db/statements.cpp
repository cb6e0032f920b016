// Builds the INSERT texts for the metric tables from values the agent formed itself.
#include "db/statements.h"

#include <initializer_list>

namespace tvo::db {
namespace {

// Copies the parts in order and adds nothing between them, so the literals in each caller must
// carry the quotes and commas around the values.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

}  // namespace

// The reading is quoted like the timestamp: a value of 12.5 goes into the text as '12.5', a string
// literal.
std::string insertServerCpu(std::string_view createdAt, std::string_view value) {
  return join({"INSERT INTO server_cpu (created_at, value) VALUES ('", createdAt, "', '", value, "')"});
}

std::string insertServerMemory(std::string_view createdAt, std::string_view value) {
  return join({"INSERT INTO server_memory (created_at, value) VALUES ('", createdAt, "', '", value, "')"});
}

// All three parameters have the same type, so swapping period and value would still compile; keep
// them in the order of the column list.
std::string insertServerLoadAverage(std::string_view createdAt, std::string_view period, std::string_view value) {
  return join({"INSERT INTO server_load_average (created_at, period, value) VALUES ('", createdAt, "', '", period,
               "', '", value, "')"});
}

std::string insertServerDiskUsage(std::string_view createdAt, std::string_view disk, std::string_view value) {
  return join({"INSERT INTO server_disk_usage (created_at, disk, value) VALUES ('", createdAt, "', '", disk, "', '",
               value, "')"});
}

}  // namespace tvo::db
