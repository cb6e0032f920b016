#include "db/password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvo::db {
namespace {

std::string& storedPassword() {
  // Written once at start-up before any thread exists, only read afterwards.
  static std::string password;
  return password;
}

// Reads up to the first line end; the rest of the file is never looked at.
core::Result<std::string> readFirstLine(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return core::Error{"database password: " + std::string(kPasswordVariable) + " is unset and open " +
                       path + ": " + std::strerror(errno)};
  }
  std::string line;
  char chunk[256];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int reason = errno;
      ::close(fd);
      return core::Error{"database password: read " + path + ": " + std::strerror(reason)};
    }
    if (got == 0) break;
    std::string_view part(chunk, static_cast<std::size_t>(got));
    std::size_t end = part.find('\n');
    line.append(part.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

core::Result<std::string> resolveDatabasePassword(const char* variable, const std::string& file) {
  if (variable != nullptr) {
    if (*variable == '\0') return core::Error{"database password: " + std::string(kPasswordVariable) + " is set but empty"};
    return std::string(variable);
  }
  core::Result<std::string> line = readFirstLine(file);
  if (line && line->empty()) return core::Error{"database password: " + file + " is empty"};
  return line;
}

core::Status loadDatabasePassword() {
  TVO_ASSIGN_OR_RETURN(storedPassword(), resolveDatabasePassword(std::getenv(kPasswordVariable), kPasswordFile));
  return {};
}

const std::string& databasePassword() { return storedPassword(); }

}  // namespace tvo::db
