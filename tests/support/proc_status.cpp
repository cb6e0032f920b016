// Reads one figure of /proc/<pid>/status.
#include "support/proc_status.h"

#include <cstdlib>
#include <fstream>

namespace tvo::test {

// Finds the line that starts with the name and its colon; strtol then skips the blanks and stops
// at the unit.
long statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace tvo::test
