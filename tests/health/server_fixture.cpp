#include "health/server_fixture.h"

#include <stdexcept>

#include "health/client.h"

namespace tvo::test {

HealthServer::HealthServer(std::vector<std::string> limits) {
  ProcessSpec spec;
  spec.argv.push_back(TVO_HEALTH_SERVER);
  spec.argv.insert(spec.argv.end(), limits.begin(), limits.end());
  spec.stdoutPath = dir_ / "stdout";
  spec.stderrPath = dir_ / "stderr";
  process_.emplace(Process::start(spec));
  if (!waitForPort()) throw std::runtime_error("health server did not come up: " + output());
}

std::string HealthServer::output() const { return readFile(dir_ / "stdout") + readFile(dir_ / "stderr"); }

}  // namespace tvo::test
