// The health-check server alone, as a process the tests can measure from /proc.
// Without arguments it runs listen() exactly as the agent does; with "name=value" arguments it
// runs the server on the health port with those limits instead, for tests that need a small
// cap or short clocks.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "core/log.h"
#include "health/health_check_server.h"
#include "health/listen.h"

namespace {

bool setLimit(tvo::health::Limits& limits, std::string_view argument) {
  std::size_t equals = argument.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view name = argument.substr(0, equals);
  std::string_view text = argument.substr(equals + 1);
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return false;
  if (name == "max")
    limits.maxConnections = static_cast<std::size_t>(value);
  else if (name == "request")
    limits.requestTime = std::chrono::seconds(value);
  else if (name == "idle")
    limits.idleTime = std::chrono::seconds(value);
  else if (name == "write")
    limits.writeTime = std::chrono::seconds(value);
  else if (name == "linger")
    limits.lingerTime = std::chrono::seconds(value);
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tvo::core::configureLog({STDOUT_FILENO, "/dev/stdout"}, {-1, ""}, tvo::core::Level::Info);
  if (argc == 1) {
    tvo::health::listen();
    // A standard output that is a file is written by the log's own thread: its lines are out
    // only once that thread has written them.
    tvo::core::finishLog(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return 0;
  }
  tvo::health::Limits limits;
  for (int i = 1; i < argc; ++i) {
    if (!setLimit(limits, argv[i])) {
      std::fprintf(stderr, "bad limit: %s\n", argv[i]);
      return 2;
    }
  }
  tvo::health::HealthCheckServer server(limits);
  if (auto bound = server.bind(8181); !bound) {
    std::fprintf(stderr, "%s\n", bound.error().text.c_str());
    return 1;
  }
  server.run();
  return 0;
}
