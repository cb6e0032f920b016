// The ten counters of the first /proc/stat line, the guest time taken out of the total.
#include "host/cpu_stats.h"

#include <array>
#include <charconv>

#include "core/file_descriptor.h"
#include "host/whitespace_fields.h"

namespace tvo::host {
namespace {

struct Counter {
  const char* name;
  using Field = std::uint64_t CpuStats::*;  // an alias that clang-format 14 and 19 space alike
  Field field;
};

// In the order the kernel prints them; the names appear in error texts.
constexpr std::array<Counter, 10> kCounters = {{
    {"user", &CpuStats::User},
    {"nice", &CpuStats::Nice},
    {"system", &CpuStats::System},
    {"idle", &CpuStats::Idle},
    {"iowait", &CpuStats::Iowait},
    {"irq", &CpuStats::Irq},
    {"softirq", &CpuStats::Softirq},
    {"steal", &CpuStats::Steal},
    {"guest", &CpuStats::Guest},
    {"guest_nice", &CpuStats::GuestNice},
}};

bool readNumber(std::string_view field, std::uint64_t& value) {
  if (field.empty()) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

core::Result<CpuStats> parseCpuStats(LineScanner& lines, std::string_view path) {
  if (!lines.scan()) return core::Error{"failed to scan " + std::string(path)};
  std::string_view line = lines.line();
  nextField(line);  // the label, whatever it says
  CpuStats stats;
  for (std::size_t index = 0; index < kCounters.size(); ++index) {
    std::string_view field = nextField(line);
    // Older kernels print fewer counters; a line without even the user counter is no CPU line.
    // Counters beyond the ten known ones are ignored, so that a newer kernel cannot skew total.
    if (field.empty() && index > 0) break;
    std::uint64_t value = 0;
    if (!readNumber(field, value)) {
      return core::Error{"failed to scan " + std::string(kCounters[index].name) + " from " + std::string(path)};
    }
    stats.*kCounters[index].field = value;
    stats.Total += value;
  }
  stats.Total -= stats.Guest;
  stats.Total -= stats.GuestNice;
  // The rest of the file is never read: its intr line lists every interrupt and outgrows the
  // line limit on large hosts, and nothing after the first line is used.
  return stats;
}

core::Result<CpuStats> parseCpuStats(std::string_view text) {
  LineScanner lines(text);
  return parseCpuStats(lines, kProcStat);
}

core::Result<CpuStats> readCpuStats(const std::string& path) { return scanFile<CpuStats>(path, parseCpuStats); }

}  // namespace tvo::host
