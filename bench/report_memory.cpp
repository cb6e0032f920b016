// The agent's resident memory around a daily report of 100,000 sites and 100,000 users, through
// the real binary: before (after a minute of checks), at the peak, and a minute after the
// report reached a local TLS collector. Run it in private namespaces (root), where the
// throwaway mariadbd owns 127.0.0.1:3306 and the collector's name resolves to loopback:
//   scripts/lib/netns-run build/bench/report_memory
// It waits out the agent's real pause before posting, 3 to 599 s, so it takes up to 13 minutes.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "panel_fill.h"
#include "support/agent.h"
#include "support/mariadb.h"
#include "support/namespaces.h"
#include "support/proc_status.h"
#include "support/process.h"
#include "support/test_ca.h"
#include "support/tls_collector.h"
#include "support/zone.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kPassword = "Pw4BenchOnly7";
constexpr const char* kCollectorHost = "collector.tarvisto.example";
constexpr std::size_t kRows = 100000;
constexpr int kReportSecondOfDay = 8 * 3600 + 8 * 60;
// A minute of checks first, so that "before" is the agent as it idles through a day.
constexpr auto kWarmUp = 62s;
constexpr auto kLongestPause = 600s + 60s;

double mib(long kib) { return static_cast<double>(kib) / 1024; }

int run() {
  using tvo::test::statusField;
  tvo::test::TempDir dir;
  if (!tvo::test::mountHosts(dir / "hosts", tvo::test::loopbackHosts(kCollectorHost))) {
    std::fprintf(stderr, "report_memory: cannot mount a hosts file; run it through scripts/lib/netns-run\n");
    return 2;
  }
  tvo::test::TestCa ca;
  tvo::test::writeFile(dir / "ca.pem", ca.certPem());
  tvo::test::TlsCollector collector(ca.issue(), {tvo::test::respond(200, "thanks")}, 443);
  tvo::test::MariaDb panel(kPassword);
  std::fprintf(stderr, "filling the panel with %zu sites and %zu users...\n", kRows, kRows);
  tvo::bench::fillPanel(panel, kRows);

  const Clock::time_point reportAt = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now()) + kWarmUp;
  tvo::test::AgentRun agent({.env = {std::string("TVO_DB_PASSWORD=") + kPassword, "SSL_CERT_FILE=" + (dir / "ca.pem")},
                             .zone = tvo::test::zoneReading(Clock::to_time_t(reportAt), kReportSecondOfDay),
                             .dir = dir.path()});
  const pid_t pid = agent.pid();

  std::this_thread::sleep_until(reportAt - 1s);
  const long beforeKiB = statusField(pid, "VmRSS");
  const long beforeAnonKiB = statusField(pid, "RssAnon");
  std::fprintf(stderr, "at 08:07:59 local, waiting out the report's pause...\n");
  const auto deadline = reportAt + kLongestPause;
  while (collector.requests().empty() && Clock::now() < deadline && agent.running()) std::this_thread::sleep_for(100ms);
  if (collector.requests().empty()) {
    std::fprintf(stderr, "report_memory: no report arrived\n%s", agent.log().c_str());
    return 1;
  }
  const double pause = std::chrono::duration<double>(Clock::now() - reportAt).count();
  std::this_thread::sleep_for(60s);
  const long peakKiB = statusField(pid, "VmHWM");
  const long afterKiB = statusField(pid, "VmRSS");
  const long afterAnonKiB = statusField(pid, "RssAnon");
  if (!agent.running()) {
    std::fprintf(stderr, "report_memory: the agent ended\n%s", agent.log().c_str());
    return 1;
  }

  const double bodyKiB = static_cast<double>(collector.requests()[0].body.size()) / 1024;
  std::printf("report of %zu sites and %zu users, %.1f MiB posted after a pause of %.0f s\n", kRows, kRows,
              bodyKiB / 1024, pause);
  // Anonymous memory is the heap and the stacks; the rest is pages of the program and its
  // libraries (TLS code touched by the upload), which the kernel can drop and read again.
  std::printf("resident before the report:  %8.1f MiB (anonymous %.1f MiB)\n", mib(beforeKiB), mib(beforeAnonKiB));
  std::printf("resident at the peak:        %8.1f MiB\n", mib(peakKiB));
  // The goal is at most 2 x the body above the idle figure: the body and what it is built from.
  std::printf("peak / body:                 %8.2f (above before: %.2f)\n", static_cast<double>(peakKiB) / bodyKiB,
              static_cast<double>(peakKiB - beforeKiB) / bodyKiB);
  std::printf("resident a minute after:     %8.1f MiB (anonymous %.1f MiB)\n", mib(afterKiB), mib(afterAnonKiB));
  std::printf("after - before:              %+8.0f KiB (%.3f of before), anonymous %+.0f KiB\n",
              static_cast<double>(afterKiB - beforeKiB), static_cast<double>(afterKiB) / static_cast<double>(beforeKiB),
              static_cast<double>(afterAnonKiB - beforeAnonKiB));
  return 0;
}

}  // namespace

int main() {
  if (!tvo::test::inPrivateNamespaces()) {
    std::fprintf(stderr, "usage: scripts/lib/netns-run %s  (private namespaces, root)\n", "build/bench/report_memory");
    return 2;
  }
  return run();
}
