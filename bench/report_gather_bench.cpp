// Time and peak memory of a daily report on a panel of 100,000 sites and 100,000 users:
// gathering from a real mariadbd, the JSON text and the form body, against the body's size.
// Run it in a private namespace, where the throwaway server can own 127.0.0.1:3306:
//   scripts/lib/netns-run build/bench/report_gather_bench
// The parent fills the panel; a fresh child measures, so that filling does not count.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/password.h"
#include "host/cpu_count.h"
#include "panel_fill.h"
#include "report/form.h"
#include "report/gather.h"
#include "support/mariadb.h"
#include "support/proc_status.h"
#include "support/process.h"

namespace {

constexpr const char* kPassword = "Pw4BenchOnly7";
constexpr std::size_t kRows = 100000;

int measure() {
  tvo::host::captureCpuCount();
  if (!tvo::db::loadDatabasePassword()) return 1;
  const long startKiB = tvo::test::statusField(::getpid(), "VmRSS");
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
  const long peakKiB = tvo::test::statusField(::getpid(), "VmHWM");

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
  tvo::bench::fillPanel(panel, kRows);
  tvo::test::ProcessSetup launch;
  launch.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--measure"};
  launch.extraEnv = {std::string(tvo::db::kPasswordVariable) + "=" + kPassword};
  tvo::test::TempDir dir;
  launch.stdoutPath = dir / "figures";
  launch.stderrPath = "/dev/stderr";
  const int status = tvo::test::runToEnd(launch);
  std::fputs(tvo::test::readFile(launch.stdoutPath).c_str(), stdout);
  return status;
}
