// tvo-report: prints the daily report's JSON text exactly as the agent would send it, so that
// administrators can see what leaves their server. No pause, nothing sent, no agent log.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/result.h"
#include "db/password.h"
#include "host/cpu_count.h"
#include "report/gather.h"

namespace {

int fail(const tvo::core::Error& error) {
  std::fprintf(stderr, "tvo-report: %s\n", error.text.c_str());
  return 1;
}

tvo::core::Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return tvo::core::Error{std::string("write standard output: ") + std::strerror(errno)};
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

int main() {
  // The shared code ends the process through the log on failures it cannot return (the
  // database client cannot be set up); those lines belong on standard error, not in the report.
  tvo::core::configureLog({STDERR_FILENO, "/dev/stderr"}, {-1, ""}, tvo::core::Level::Error);
  tvo::host::captureCpuCount();  // taken at start, as the agent does

  if (tvo::core::Status loaded = tvo::db::loadDatabasePassword(); !loaded) return fail(loaded.error());
  tvo::core::Result<std::string> json = tvo::report::gatherReport();
  if (!json) return fail(json.error());
  // Exactly the bytes the collector would get: no line end is added.
  if (tvo::core::Status written = writeAll(STDOUT_FILENO, *json); !written) return fail(written.error());
  return 0;
}
