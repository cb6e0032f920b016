// Time and peak memory of a daily report on a panel of 100,000 sites and 100,000 users:
// gathering from a real mariadbd, the JSON text and the form body, against the body's size.
// Run it in a private namespace, where the throwaway server can own 127.0.0.1:3306:
//   tests/integration/netns-run build/bench/report_gather_bench
// The parent fills the panel; a fresh child measures, so that filling does not count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/password.h"
#include "report/form.h"
#include "report/gather.h"
#include "report/host_facts.h"
#include "report_sample.h"
#include "support/mariadb.h"
#include "support/process.h"

namespace {

constexpr const char* kPassword = "Pw4BenchOnly7";
constexpr std::size_t kRows = 100000;
constexpr std::size_t kRowsPerInsert = 2000;

std::string quoted(const std::string& text) { return "'" + text + "'"; }  // sample texts hold no quote

void fillPanel(const tvo::test::MariaDb& panel) {
  for (std::size_t first = 0; first < kRows; first += kRowsPerInsert) {
    std::string domains = "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES ";
    std::string users = "INSERT INTO user (created_at, user_name, first_name, last_name, email) VALUES ";
    for (std::size_t i = first; i < first + kRowsPerInsert; ++i) {
      const char* comma = i == first ? "" : ",";
      const tvo::report::Domain d = tvo::bench::sampleDomain(i);
      domains += comma + ("(" + quoted(d.CreatedAt) + "," + quoted(d.DomainName) + "," + quoted(d.PhpVersion) +
                          "," + quoted(d.Application) + ")");
      const tvo::report::User u = tvo::bench::sampleUser(i);
      users += comma + ("(" + quoted(u.CreatedAt) + "," + quoted(u.UserName) + "," + quoted(u.FirstName) + "," +
                        quoted(u.LastName) + "," + quoted(u.Email) + ")");
    }
    panel.query("SET NAMES utf8mb4;" + domains + ";" + users);
  }
  panel.query(
      "INSERT INTO config (name, value) VALUES ('server_uid', '3f2504e0-4f89-11d3-9a0c-0305e82c3301'), "
      "('cloud', 'hetzner'), ('version', '2.4.1'), ('edition', 'business')");
}

// Resident set size figures of this process, in KiB ("VmHWM" is the peak).
long statusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

int measure() {
  tvo::report::cpuCount();
  if (!tvo::db::loadDatabasePassword()) return 1;
  const long startKiB = statusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  tvo::core::Result<std::string> json = tvo::report::gatherReport();
  if (!json) {
    std::fprintf(stderr, "%s\n", json.error().text.c_str());
    return 1;
  }
  const auto gathered = std::chrono::steady_clock::now();
  const std::size_t jsonBytes = json->size();
  const std::string body = tvo::report::formBody(*json);
  *json = std::string();
  const auto encoded = std::chrono::steady_clock::now();
  const long peakKiB = statusKiB("VmHWM");

  using Ms = std::chrono::duration<double, std::milli>;
  const double bodyKiB = static_cast<double>(body.size()) / 1024;
  std::printf("sites %zu, users %zu\n", kRows, kRows);
  std::printf("gather + JSON:      %8.1f ms\n", Ms(gathered - start).count());
  std::printf("form body:          %8.1f ms\n", Ms(encoded - gathered).count());
  std::printf("total:              %8.1f ms\n", Ms(encoded - start).count());
  std::printf("JSON text:          %8.1f MiB\n", static_cast<double>(jsonBytes) / (1 << 20));
  std::printf("form body:          %8.1f MiB\n", bodyKiB / 1024);
  std::printf("RSS before:         %8.1f MiB\n", static_cast<double>(startKiB) / 1024);
  std::printf("peak RSS (VmHWM):   %8.1f MiB\n", static_cast<double>(peakKiB) / 1024);
  std::printf("peak / body:        %8.2f (goal: below 3)\n", static_cast<double>(peakKiB) / bodyKiB);
  std::printf("(peak - before) / body: %4.2f\n", static_cast<double>(peakKiB - startKiB) / bodyKiB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--measure") return measure();

  tvo::test::MariaDb panel(kPassword);
  std::fprintf(stderr, "filling the panel with %zu sites and %zu users...\n", kRows, kRows);
  fillPanel(panel);
  tvo::test::ProcessSpec launch;
  launch.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--measure"};
  launch.extraEnv = {std::string(tvo::db::kPasswordVariable) + "=" + kPassword};
  tvo::test::TempDir dir;
  launch.stdoutPath = dir / "figures";
  launch.stderrPath = "/dev/stderr";
  const int status = tvo::test::runToEnd(launch);
  std::fputs(tvo::test::readFile(launch.stdoutPath).c_str(), stdout);
  return status;
}
