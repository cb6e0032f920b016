// Starts the health server program for a test and waits until it accepts connections.
#include "health/server_fixture.h"

#include <stdexcept>

#include "health/client.h"

namespace tvo::test {

HealthServer::HealthServer(std::vector<std::string> limits) {
  ProcessSetup launch;
  launch.argv.push_back(TVO_HEALTH_SERVER);
  launch.argv.insert(launch.argv.end(), limits.begin(), limits.end());
  launch.stdoutPath = dir_ / "stdout";
  launch.stderrPath = dir_ / "stderr";
  process_.emplace(Process::start(launch));
  if (!waitForPort()) throw std::runtime_error("health server did not come up: " + output());
}

std::string HealthServer::output() const { return readFile(dir_ / "stdout") + readFile(dir_ / "stderr"); }

}  // namespace tvo::test
