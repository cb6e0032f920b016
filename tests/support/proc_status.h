// A process's figures as the kernel reports them in /proc/<pid>/status, for tests and benches.
#pragma once

#include <sys/types.h>

#include <string>

namespace tvo::test {

// The number after "<name>:" in /proc/<pid>/status ("VmRSS", "VmHWM" and "RssAnon" in kB,
// "Threads"), or -1 when the line or the process is absent.
long statusField(pid_t pid, const std::string& name);

}  // namespace tvo::test
