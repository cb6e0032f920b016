#include "report/host_facts.h"

#include <sched.h>

#include <memory>

namespace tvo::report {
namespace {

constexpr int kMaxCpus = 65536;
constexpr unsigned kBytesPerMiBShift = 20;
constexpr std::int64_t kBytesPerGiB = std::int64_t{1} << 30;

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

double memoryMiB(std::uint64_t totalBytes) {
  // Below 2^44, so the conversion is exact.
  return static_cast<double>(totalBytes >> kBytesPerMiBShift);
}

std::int64_t diskGiB(std::uint64_t rootBytes, std::uint64_t homeBytes) {
  const std::uint64_t sum = rootBytes == homeBytes ? rootBytes : rootBytes + homeBytes;
  return static_cast<std::int64_t>(sum) / kBytesPerGiB;
}

}  // namespace tvo::report
