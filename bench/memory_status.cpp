// A process's memory figures as the kernel reports them.
#include "memory_status.h"

#include <cstdlib>
#include <fstream>

namespace tvo::bench {

long statusKiB(const std::string& process, const std::string& key) {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace tvo::bench
