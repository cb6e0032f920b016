#include "report/gather.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/handle.h"
#include "db/statements.h"
#include "host/cpu_count.h"
#include "host/disk_usage.h"
#include "host/memory_stats.h"
#include "report/data.h"
#include "report/host_facts.h"
#include "report/json.h"

namespace tvo::report {
namespace {

// The fields filled by the columns of db::kSelectDomains and db::kSelectUsers, in select-list order.
constexpr std::array kDomainFields = {&Domain::CreatedAt, &Domain::DomainName, &Domain::PhpVersion,
                                      &Domain::Application};

constexpr std::array kUserFields = {&User::CreatedAt, &User::UserName, &User::FirstName,
                                    &User::LastName, &User::Email};

constexpr std::string_view kArchitecture = "amd64";

core::Error nullColumn(std::size_t index, std::string_view name) {
  return {"sql: Scan error on column index " + std::to_string(index) + ", name \"" +
          std::string(name) + "\": converting NULL to string is unsupported"};
}

// Appends one record per row, the columns in select-list order filling the fields in order.
// A failure while fetching is an error like any other: a short list must not pass for the
// whole inventory. The rows stream from the server, so the result is released on return,
// before the connection can take the next statement.
template <class Record, std::size_t N>
core::Status readList(db::Handle& handle, std::string_view query,
                      const std::array<std::string Record::*, N>& fields, std::vector<Record>& list) {
  core::Result<db::QueryResult> rows = handle.query(query);
  if (!rows) return std::move(rows).error();
  for (;;) {
    core::Result<bool> fetched = rows->next();
    if (!fetched) return std::move(fetched).error();
    if (!*fetched) return {};
    Record& record = list.emplace_back();
    for (std::size_t i = 0; i < N; ++i) {
      const std::optional<std::string_view> text = rows->column(i);
      if (!text) return nullColumn(i, rows->columnName(i));
      (record.*fields[i]).assign(*text);
    }
  }
}

// One configuration value: the first row's value, or empty text when there is none.
core::Result<std::string> readConfig(db::Handle& handle, std::string_view name) {
  core::Result<db::QueryResult> rows = handle.query(db::selectConfigValue(name));
  if (!rows) return std::move(rows).error();
  core::Result<bool> fetched = rows->next();
  if (!fetched) return std::move(fetched).error();
  if (!*fetched) return std::string();
  const std::optional<std::string_view> text = rows->column(0);
  if (!text) return nullColumn(0, rows->columnName(0));
  return std::string(*text);
}

}  // namespace

core::Result<Data> gatherData() {
  Data data;
  core::Result<db::Handle> handle = db::newDB();
  if (!handle) return std::move(handle).error();
  if (core::Status read = readList(*handle, db::kSelectDomains, kDomainFields, data.Tarvisto.Domains); !read) {
    return read.error();
  }
  if (core::Status read = readList(*handle, db::kSelectUsers, kUserFields, data.Tarvisto.Users); !read) {
    return read.error();
  }
  core::Result<std::string> cloud = readConfig(*handle, "cloud");
  if (!cloud) return std::move(cloud).error();
  core::Result<std::string> uid = readConfig(*handle, "server_uid");
  if (!uid) return std::move(uid).error();
  core::Result<host::MemoryStats> memory = host::readMemoryStats();
  if (!memory) return std::move(memory).error();
  const host::DiskStatus root = host::DiskUsage(host::kRootPath);
  const host::DiskStatus home = host::DiskUsage(host::kHomePath);
  const std::int64_t cpus = host::cpuCount();
  core::Result<std::string> version = readConfig(*handle, "version");
  if (!version) return std::move(version).error();
  core::Result<std::string> edition = readConfig(*handle, "edition");
  if (!edition) return std::move(edition).error();

  data.Server = {std::move(*uid), std::move(*cloud), cpus, memoryMiB(memory->Total),
                 diskGiB(root.All, home.All), std::string(kArchitecture)};
  data.Tarvisto.Version = std::move(*version);
  data.Tarvisto.Edition = std::move(*edition);
  return data;
}

core::Result<std::string> gatherReport() {
  core::Result<Data> data = gatherData();
  if (!data) return std::move(data).error();
  return encodeJson(*data);
}

}  // namespace tvo::report
