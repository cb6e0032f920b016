// Reads the database password once at start-up: the variable, or the first line of a file read with a bound.
#include "db/password.h"

#include <cstdlib>

#include "core/file_descriptor.h"

namespace tvo::db {
namespace {

std::string& storedPassword() {
  // Written once at start-up before any thread exists, only read afterwards.
  static std::string password;
  return password;
}

// The first line is all that is used; a file is read no further than this, so that a wrong
// path (a log, a device) cannot make start-up read without end.
constexpr std::size_t kMaxPasswordFileBytes = 4096;

// Reads up to the first line end, without the line end.
core::Result<std::string> readFirstLine(const std::string& path) {
  const std::string prefix = "database password: ";
  core::Result<core::FileDescriptor> file = core::openForReading(path);
  if (!file) {
    return core::Error{prefix + std::string(kPasswordVariable) + " is unset and " + file.error().text};
  }
  core::Result<std::string> text = file->readAll(kMaxPasswordFileBytes);
  if (!text) return core::Error{prefix + text.error().text};
  const std::size_t end = text->find('\n');
  if (end == std::string::npos && text->size() == kMaxPasswordFileBytes) {
    return core::Error{prefix + path + ": first line longer than " + std::to_string(kMaxPasswordFileBytes - 1) +
                       " bytes"};
  }
  std::string line = text->substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

core::Result<std::string> resolveDatabasePassword(const char* variable, const std::string& file) {
  if (variable != nullptr) {
    if (*variable == '\0')
      return core::Error{"database password: " + std::string(kPasswordVariable) + " is set but empty"};
    return std::string(variable);
  }
  core::Result<std::string> line = readFirstLine(file);
  if (line && line->empty()) return core::Error{"database password: " + file + " is empty"};
  return line;
}

core::Status loadDatabasePassword() {
  TVO_TRY_ASSIGN(storedPassword(), resolveDatabasePassword(std::getenv(kPasswordVariable), kPasswordFile));
  return {};
}

const std::string& databasePassword() { return storedPassword(); }

}  // namespace tvo::db
