// Reads the daily report's records from the panel database and the host.
#include "report/gather.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connect.h"
#include "host/cpu_count.h"
#include "host/disk_usage.h"
#include "host/memory_stats.h"
#include "report/data.h"
#include "report/host_facts.h"
#include "report/json.h"
#include "report/record_tables.h"

namespace tvo::report {
namespace {

// name is one of the agent's own setting names (cloud, server_uid, version, edition), never
// outside input, so it needs no escaping.
std::string selectConfigValue(std::string_view name) {
  return "SELECT value FROM config WHERE name = '" + std::string(name) + "' LIMIT 1";
}

// A column of the current row as text; the report has no way to write NULL.
core::Result<std::string_view> columnText(const db::QueryResult& rows, std::size_t index) {
  const std::optional<std::string_view> text = rows.column(index);
  if (!text) {
    return core::Error{"sql: Scan error on column index " + std::to_string(index) + ", name \"" +
                       std::string(rows.columnName(index)) + "\": converting NULL to string is unsupported"};
  }
  return *text;
}

// Appends one record per row of the table, the columns filling the members in order.
// A failure while fetching is an error like any other: a short list must not pass for the
// whole inventory. The rows stream from the server, so the result is released on return,
// before the connection can take the next statement.
template <const auto& table, class Record>
core::Status readList(db::Handle& handle, std::vector<Record>& list) {
  TVO_TRY_ASSIGN(db::QueryResult rows, handle.query(selectText<table>()));
  for (;;) {
    TVO_TRY_ASSIGN(const bool fetched, rows.next());
    if (!fetched) return {};
    Record& record = list.emplace_back();
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      TVO_TRY_ASSIGN(const std::string_view text, columnText(rows, i));
      (record.*table.columns[i].member).assign(text);
    }
  }
}

// One configuration value: the first row's value, or empty text when there is none.
core::Result<std::string> readConfig(db::Handle& handle, std::string_view name) {
  TVO_TRY_ASSIGN(db::QueryResult rows, handle.query(selectConfigValue(name)));
  TVO_TRY_ASSIGN(const bool fetched, rows.next());
  if (!fetched) return std::string();
  TVO_TRY_ASSIGN(const std::string_view text, columnText(rows, 0));
  return std::string(text);
}

}  // namespace

core::Result<HostFacts> readHostFacts() {
  TVO_TRY_ASSIGN(const host::MemoryStats memory, host::readMemoryStats());
  TVO_TRY_ASSIGN(const host::DiskStatus root, host::DiskUsage(host::kRootPath));
  TVO_TRY_ASSIGN(const host::DiskStatus home, host::DiskUsage(host::kHomePath));
  return HostFacts{.Cpu = host::cpuCount(), .Memory = memoryMiB(memory.Total), .Disk = diskGiB(root.All, home.All)};
}

core::Result<Data> gatherData(const HostFactsSource& hostFacts) {
  Data data;
  TVO_TRY_ASSIGN(db::Handle handle, db::newDB());
  TVO_TRY(readList<kDomainTable>(handle, data.Tarvisto.Domains));
  TVO_TRY(readList<kUserTable>(handle, data.Tarvisto.Users));
  TVO_TRY_ASSIGN(std::string cloud, readConfig(handle, "cloud"));
  TVO_TRY_ASSIGN(std::string uid, readConfig(handle, "server_uid"));
  TVO_TRY_ASSIGN(const HostFacts host, hostFacts());
  TVO_TRY_ASSIGN(data.Tarvisto.Version, readConfig(handle, "version"));
  TVO_TRY_ASSIGN(data.Tarvisto.Edition, readConfig(handle, "edition"));

  data.Server = {
      .Uid = std::move(uid),
      .Cloud = std::move(cloud),
      .Cpu = host.Cpu,
      .Memory = host.Memory,
      .Disk = host.Disk,
      // Debian's name of the architecture this agent was built for ("amd64", "arm64", ...).
      .Architecture = TVO_ARCHITECTURE,
  };
  return data;
}

core::Result<std::string> gatherReport() {
  TVO_TRY_ASSIGN(const Data data, gatherData());
  return encodeJson(data);
}

}  // namespace tvo::report
