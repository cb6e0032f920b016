// The host facts in the report's units: memory in whole MiB, the disks of / and /home in whole GiB.
#include "report/host_facts.h"

namespace tvo::report {
namespace {

constexpr unsigned kBytesPerMiBShift = 20;
constexpr std::int64_t kBytesPerGiB = std::int64_t{1} << 30;

}  // namespace

double memoryMiB(std::uint64_t totalBytes) {
  // Below 2^44, so the conversion is exact.
  return static_cast<double>(totalBytes >> kBytesPerMiBShift);
}

std::int64_t diskGiB(std::uint64_t rootBytes, std::uint64_t homeBytes) {
  const std::uint64_t sum = rootBytes == homeBytes ? rootBytes : rootBytes + homeBytes;
  return static_cast<std::int64_t>(sum) / kBytesPerGiB;
}

}  // namespace tvo::report
