// The agent's entry point: options, logging, the password and the database client, then the jobs and the health check.
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks/cpu_check.h"
#include "checks/disk_check.h"
#include "checks/load_average_check.h"
#include "checks/memory_check.h"
#include "core/clock.h"
#include "core/file_descriptor.h"
#include "core/job.h"
#include "core/log.h"
#include "core/options.h"
#include "core/panic.h"
#include "core/random.h"
#include "core/registry.h"
#include "core/startup.h"
#include "core/trust_locations.h"
#include "db/client_library.h"
#include "db/password.h"
#include "health/listen.h"
#include "host/cpu_count.h"
#include "report/send_data.h"

namespace {

using namespace tvo::core;

// One entry of the schedule: what runs, and when.
struct JobEntry {
  Status (*function)();
  ClockSettings when;
};

// Standard output or standard error taking what they will: the process ends next either way.
void writeOut(int fd, const std::string& text) { static_cast<void>(FileDescriptor::borrowed(fd).writeAll(text)); }

[[noreturn]] void runAgent() {
  // Each thread that allocates would otherwise get a heap of its own, 40-50 kB resident apiece
  // for the four checks. They allocate a few kilobytes once a minute, so sharing one heap and
  // its lock costs no measurable waiting.
  ::mallopt(M_ARENA_MAX, 1);

  constexpr std::size_t kRegistryCapacity = 1000;
  std::unique_ptr<JobRegistry> registry = orFatal(JobRegistry::create(kRegistryCapacity));

  seedRandom(systemClock().wallNanos());

  // The agent's jobs in the order of the schedule: the daily report (second 0, minute 8,
  // hour 8), then the four checks (second 0 each).
  const std::vector<JobEntry> jobs = {
      {tvo::report::sendData, {.second = 0, .minute = 8, .hour = 8}},
      {tvo::checks::cpuCheck, {.second = 0}},
      {tvo::checks::memoryCheck, {.second = 0}},
      {tvo::checks::loadAverageCheck, {.second = 0}},
      {tvo::checks::diskCheck, {.second = 0}},
  };
  // Every job hands its error up to here, the one place that ends the process with it.
  for (const JobEntry& entry : jobs) {
    registry->every().set(entry.when).start([function = entry.function] { orFatal(function()); });
  }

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
  // It changes the environment, so it comes before the log or anything else can start a thread.
  takeTrustLocations();

  std::string_view invocationName = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<Options> parsed = parseOptions(args);
  if (!parsed) {
    const std::string line = parsed.error().text + "\n";
    writeOut(STDERR_FILENO, line + usageText(invocationName));
    writeOut(STDOUT_FILENO, line);
    return 2;
  }
  const Options& options = *parsed;

  startLogging(options);
  if (options.version) {
    writeOut(STDOUT_FILENO, "version:  " + std::string(kVersion) + "\n");
    return 0;
  }
  if (options.help) {
    writeOut(STDERR_FILENO, optionListing());
    return 0;
  }

  orFatal(tvo::db::loadDatabasePassword());
  orFatal(tvo::db::startClientLibrary());
  // The report's CPU count is the affinity the agent was started with, taken before any job runs.
  tvo::host::captureCpuCount();

  runAgent();
}
