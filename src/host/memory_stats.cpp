// The /proc/meminfo keys the agent uses, each line's kB value turned into bytes, and Used worked out.
#include "host/memory_stats.h"

#include <array>
#include <charconv>

#include "core/file_descriptor.h"
#include "host/whitespace_fields.h"

namespace tvo::host {
namespace {

// Turns meminfo text into byte counts in one pass. readMemoryStats() opens the file through
// scanFile() and the text overload wraps its text in a LineScanner; both end in the same loop,
// which looks each line's key up in kKeys and stores the value through the member pointer found
// there. Used is worked out after the last line, since it draws on several keys.
constexpr std::uint64_t kBytesPerKiB = 1024;

struct Key {
  std::string_view name;
  using Field = std::uint64_t MemoryStats::*;  // an alias that clang-format 14 and 19 space alike
  Field field;
};

constexpr std::array<Key, 5> kKeys = {{
    {"MemTotal", &MemoryStats::Total},
    {"Buffers", &MemoryStats::Buffers},
    {"Cached", &MemoryStats::Cached},
    {"MemFree", &MemoryStats::Free},
    {"MemAvailable", &MemoryStats::Available},
}};

// "   8167848 kB" -> 8167848: every trailing k and B goes, then the white space around.
std::string_view numberText(std::string_view value) {
  while (!value.empty() && (value.back() == 'k' || value.back() == 'B')) value.remove_suffix(1);
  while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
  while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
  return value;
}

}  // namespace

core::Result<MemoryStats> parseMemoryStats(LineScanner& lines, std::string_view path) {
  MemoryStats stats;
  while (lines.scan()) {
    std::string_view line = lines.line();
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    for (const Key& known : kKeys) {
      // The whole key must match, so "SwapCached" is not taken for "Cached".
      if (key != known.name) continue;
      std::string_view text = numberText(line.substr(colon + 1));
      std::uint64_t kib = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kib, 10);
      if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
        stats.*known.field = kib * kBytesPerKiB;
      }
      if (known.field == &MemoryStats::Available) stats.HasAvailable = true;
    }
  }
  // scan() also returns false on a failure; without this check, figures from half a file would
  // pass for complete.
  if (lines.failed()) return core::Error{"scan error for " + std::string(path) + ": " + lines.failure()};
  // With Total 1000, Free 200, Buffers 50 and Cached 150, Used is 600; an Available of 350 makes
  // it 650 instead.
  stats.Used =
      stats.HasAvailable ? stats.Total - stats.Available : stats.Total - stats.Free - stats.Buffers - stats.Cached;
  return stats;
}

core::Result<MemoryStats> parseMemoryStats(std::string_view text) {
  LineScanner lines(text);
  return parseMemoryStats(lines, kProcMeminfo);
}

core::Result<MemoryStats> readMemoryStats(const std::string& path) {
  return scanFile<MemoryStats>(path, parseMemoryStats);
}

}  // namespace tvo::host
