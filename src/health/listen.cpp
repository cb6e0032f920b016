// Starts the health endpoint in the agent: raises the descriptor limit, sizes the cap, serves 8181.
#include "health/listen.h"

#include <sys/resource.h>

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "health/health_check_server.h"

namespace tvo::health {
namespace {

constexpr unsigned short kPort = 8181;
// Descriptors kept for the rest of the agent (log, database, upload) however many clients come.
constexpr rlim_t kReservedDescriptors = 64;

// A systemd service starts with a soft limit of 1024 descriptors; the hard limit is what the
// host allows. Raising the soft one lets the connection cap, not the limit, decide.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

Limits defaultLimits(rlim_t descriptors) {
  Limits limits;
  rlim_t usable = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : descriptors / 2;
  limits.maxConnections = std::min<rlim_t>(limits.maxConnections, std::max<rlim_t>(usable, 1));
  return limits;
}

}  // namespace

void listen() {
  core::logInfof("Listening on port 8181 for health check");
  Limits limits = defaultLimits(raiseDescriptorLimit());
  try {
    HealthCheckServer server(limits);
    if (!server.bind(kPort)) return;
    server.run();
  } catch (const std::exception&) {
    // Serving has failed; like a port that cannot be bound, that ends only the listener.
  }
}

}  // namespace tvo::health
