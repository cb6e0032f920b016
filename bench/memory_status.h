// A process's memory figures as the kernel reports them, for the memory benchmarks.
#pragma once

#include <string>

namespace tvo::bench {

// A figure of /proc/<process>/status in KiB ("VmRSS", "VmHWM" for the peak), -1 when absent;
// process is a PID or "self".
long statusKiB(const std::string& process, const std::string& key);

}  // namespace tvo::bench
