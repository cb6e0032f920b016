// tvo-report: prints the daily report's JSON text exactly as the agent would send it, so that
// administrators can see what leaves their server; with --check, tries every step of the daily
// job but the post, with a HEAD request in place of each request the post would make. No pause,
// no agent log.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_descriptor.h"
#include "core/log.h"
#include "core/result.h"
#include "db/client_library.h"
#include "db/password.h"
#include "host/cpu_count.h"
#include "report/check_steps.h"
#include "report/form.h"
#include "report/gather.h"
#include "report/json.h"
#include "report/send_data.h"
#include "report/upload.h"

namespace {

using tvo::core::Error;
using tvo::core::Status;

constexpr const char* kUsage = "usage: tvo-report [--check]\n";

// Standard error takes what it will: there is nowhere left to report its own failure.
void complain(std::string_view text) {
  static_cast<void>(tvo::core::FileDescriptor::borrowed(STDERR_FILENO).writeAll(text));
}

int fail(const Error& error) {
  complain("tvo-report: " + error.text + "\n");
  return 1;
}

Status writeOut(std::string_view text) {
  if (auto failure = tvo::core::FileDescriptor::borrowed(STDOUT_FILENO).writeAll(text)) {
    return Error{"write standard output: " + failure->reason};
  }
  return {};
}

int printReport() {
  tvo::core::Result<std::string> json = tvo::report::gatherReport();
  if (!json) return fail(json.error());
  // Exactly the bytes the collector would get: no line end is added.
  if (Status written = writeOut(*json); !written) return fail(written.error());
  return 0;
}

// What a collector must accept for today's report, rounded up to whole MiB as the settings take it.
std::string bodyAdvice(std::size_t bodyBytes) {
  const std::string mib = std::to_string((bodyBytes + (std::size_t{1} << 20) - 1) >> 20);
  return "the collector must accept a request body of at least " + mib + " MiB (nginx client_max_body_size " + mib +
         "m, PHP post_max_size " + mib + "M)";
}

// The host facts, read first and on their own, so that a hung "/home" or an unreadable /proc is
// told as the host's and not the database's.
tvo::core::Result<tvo::report::HostFacts> checkHost(tvo::report::CheckSteps& steps) {
  tvo::core::Result<tvo::report::HostFacts> host = tvo::report::readHostFacts();
  if (!host) {
    steps.failed("host: " + host.error().text);
  } else {
    steps.passed("host: CPUs " + std::to_string(host->Cpu) + ", memory " +
                 std::to_string(static_cast<std::int64_t>(host->Memory)) + " MiB, disk " + std::to_string(host->Disk) +
                 " GiB");
  }
  return host;
}

// The panel's records as the daily job would read them, with the host facts already read; the
// database is not tried without its password or client library (ready tells why).
tvo::core::Result<tvo::report::Data> checkDatabase(tvo::report::CheckSteps& steps, const Status& ready,
                                                   const tvo::core::Result<tvo::report::HostFacts>& host) {
  if (!ready) {
    steps.failed(ready.error().text);
    return ready.error();
  }
  // Facts that could not be read stand in as zeros: the database step is about the database.
  tvo::core::Result<tvo::report::Data> data = tvo::report::gatherData(
      [&host]() -> tvo::core::Result<tvo::report::HostFacts> { return host ? *host : tvo::report::HostFacts{}; });
  if (!data) {
    steps.failed("database: " + data.error().text);
  } else {
    steps.passed("database: read " + std::to_string(data->Tarvisto.Domains.size()) + " sites and " +
                 std::to_string(data->Tarvisto.Users.size()) + " users");
  }
  return data;
}

// What failed before the report could be built, for the line that says it was not.
std::string missingParts(bool database, bool host) {
  if (database && host) return "the database and the host facts could not be read";
  return database ? "the database could not be read" : "the host facts could not be read";
}

// The report as the daily job would build it; dropped before the collector is tried.
void checkReport(tvo::report::CheckSteps& steps, const Status& ready) {
  const tvo::core::Result<tvo::report::HostFacts> host = checkHost(steps);
  const tvo::core::Result<tvo::report::Data> data = checkDatabase(steps, ready, host);
  if (!data || !host) {
    steps.failed("report: not built, since " + missingParts(!data, !host) + "; its size is unknown");
    return;
  }
  const std::string json = tvo::report::encodeJson(*data);
  const std::size_t bodyBytes = tvo::report::formBody(json).size();
  steps.passed("report: JSON text of " + std::to_string(json.size()) + " bytes, form body of " +
               std::to_string(bodyBytes) + " bytes; " + bodyAdvice(bodyBytes));
}

std::string headsText(int headsSent) {
  return headsSent == 1 ? "one HEAD request was sent" : std::to_string(headsSent) + " HEAD requests were sent";
}

// Each step's line goes out as soon as it is known, so that a step that hangs shows where: a
// passed one on standard output, a failed one on standard error. A failed step does not stop
// the later ones: a missing password is one failed step, and the collector is tried all the same.
int check() {
  Status printed;
  tvo::report::CheckSteps steps([&printed](bool failure, const std::string& line) {
    if (failure) {
      complain("tvo-report: " + line + "\n");
    } else if (printed) {
      printed = writeOut(line + "\n");
    }
  });
  const std::string_view collector = tvo::report::collectorAddress();
  steps.passed("collector: " + std::string(collector) + " (compiled into this build)");

  Status ready = tvo::db::loadDatabasePassword();
  if (ready) ready = tvo::db::startClientLibrary();
  checkReport(steps, ready);
  const int headsSent = tvo::report::checkCollector(collector, steps);
  if (!steps.anyFailed())
    steps.passed("collector " + std::string(collector) + ": answers; " + headsText(headsSent) +
                 ", nothing of the report");
  if (!printed) return fail(printed.error());
  return steps.anyFailed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 2 && std::string_view(argv[1]) == "--check";
  if (argc > 1 && !checking) {
    complain(kUsage);
    return 2;
  }
  // Whatever the shared code logs belongs on standard error, never among the report's bytes.
  tvo::core::configureLog({STDERR_FILENO, "/dev/stderr"}, {-1, ""}, tvo::core::Level::Error);
  tvo::host::captureCpuCount();  // taken at start, as the agent does

  if (checking) return check();
  if (Status loaded = tvo::db::loadDatabasePassword(); !loaded) return fail(loaded.error());
  if (Status started = tvo::db::startClientLibrary(); !started) return fail(started.error());
  return printReport();
}
