// The agent's entry point: options, logging, the password and the database client, then the jobs and the health check.
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks/cpu_check.h"
#include "checks/disk_check.h"
#include "checks/load_average_check.h"
#include "checks/memory_check.h"
#include "core/job.h"
#include "core/log.h"
#include "core/options.h"
#include "core/panic.h"
#include "core/random.h"
#include "core/registry.h"
#include "core/startup.h"
#include "db/client_library.h"
#include "db/password.h"
#include "health/listen.h"
#include "host/cpu_count.h"
#include "report/send_data.h"

namespace {

using namespace tvo::core;

// One entry of the schedule: what runs, and when.
struct JobEntry {
  void (*function)();
  ClockSettings when;
};

// The jobs the schedule runs: each is the one place that ends the process with its error.
void sendData() { orFatal(tvo::report::sendReport()); }
void cpuCheck() { orFatal(tvo::checks::sampleCpu()); }
void memoryCheck() { orFatal(tvo::checks::sampleMemory()); }
void loadAverageCheck() { orFatal(tvo::checks::sampleLoadAverage()); }
void diskCheck() { orFatal(tvo::checks::sampleDisks()); }

void writeOut(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

[[noreturn]] void runAgent() {
  // Each thread that allocates would otherwise get a heap of its own, 40-50 kB resident apiece
  // for the four checks. They allocate a few kilobytes once a minute, so sharing one heap and
  // its lock costs no measurable waiting.
  ::mallopt(M_ARENA_MAX, 1);

  constexpr std::size_t kRegistryCapacity = 1000;
  std::unique_ptr<JobRegistry> registry = orFatal(JobRegistry::create(kRegistryCapacity));

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  seedRandom(static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec);

  // The agent's jobs in the order of the schedule: the daily report (second 0, minute 8,
  // hour 8), then cpuCheck, memoryCheck, loadAverageCheck and diskCheck (second 0 each).
  const std::vector<JobEntry> jobs = {
      {sendData, {.second = 0, .minute = 8, .hour = 8}},
      {cpuCheck, {.second = 0}},
      {memoryCheck, {.second = 0}},
      {loadAverageCheck, {.second = 0}},
      {diskCheck, {.second = 0}},
  };
  for (const JobEntry& entry : jobs) registry->every().set(entry.when).start(entry.function);

  // The health check is served by a task of its own; when it ends (port taken), the jobs go on.
  std::thread(tvo::health::listen).detach();

  // Everything from here on happens in the tasks started above; this task only has to stay.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that has gone makes a write fail (EPIPE, reported by the log) instead of ending the
  // process; the database client would ignore the signal at its first connection anyway, and
  // the outcome must not depend on whether a check has run yet.
  ::signal(SIGPIPE, SIG_IGN);
  installFaultHandler();
  reserveStandardDescriptors();
  ::tzset();

  std::string_view invocationName = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<Options> parsed = parseOptions(args);
  if (!parsed) {
    const std::string line = parsed.error().text + "\n";
    writeOut(stderr, line + usageText(invocationName));
    writeOut(stdout, line);
    return 2;
  }
  const Options& options = *parsed;

  startLogging(options);
  if (options.version) {
    writeOut(stdout, "version:  " + std::string(kVersion) + "\n");
    return 0;
  }
  if (options.help) {
    writeOut(stderr, optionListing());
    return 0;
  }

  orFatal(tvo::db::loadDatabasePassword());
  orFatal(tvo::db::startClientLibrary());
  // The report's CPU count is the affinity the agent was started with, taken before any job runs.
  tvo::host::captureCpuCount();

  runAgent();
}
