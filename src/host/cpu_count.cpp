// The affinity mask read through a dynamic CPU set, and the count kept from its first reading.
#include "host/cpu_count.h"

#include <sched.h>

#include <memory>

namespace tvo::host {
namespace {

constexpr int kMaxCpus = 65536;

struct CpuSetFree {
  void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};

}  // namespace

std::int64_t countAffinityCpus() {
  const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(kMaxCpus));
  if (!set) return 1;
  const std::size_t size = CPU_ALLOC_SIZE(kMaxCpus);
  CPU_ZERO_S(size, set.get());
  if (sched_getaffinity(0, size, set.get()) != 0) return 1;
  const int count = CPU_COUNT_S(size, set.get());
  return count > 0 ? count : 1;
}

std::int64_t cpuCount() {
  static const std::int64_t count = countAffinityCpus();
  return count;
}

void captureCpuCount() { cpuCount(); }

}  // namespace tvo::host
