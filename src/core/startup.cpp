// The process's first steps: descriptors 0-2 kept occupied, then the log file opened for the agent's lines.
#include "core/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "core/panic.h"

namespace tvo::core {

void reserveStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

void startLogging(const Options& options) {
  // O_RDWR | O_CREAT | O_APPEND: never truncated, every line at the end even when a log
  // rotator or a second writer shares the file.
  int fd = ::open(options.logfile.c_str(), O_RDWR | O_CREAT | O_APPEND, 0666);
  if (fd < 0) panic("Cannot open logfile");
  configureLog(LogDestination{STDOUT_FILENO, "/dev/stdout"}, LogDestination{fd, options.logfile},
               options.verbose ? Level::Debug : Level::Error);
}

}  // namespace tvo::core
