// The first three fields of /proc/loadavg read as finite decimals, the file read in one go.
#include "host/load_average.h"

#include <charconv>
#include <cmath>

#include "core/file_descriptor.h"
#include "host/whitespace_fields.h"

namespace tvo::host {
namespace {

// The kernel's line is "0.52 0.58 0.59 1/467 12345": the three numbers lie well inside this.
constexpr std::size_t kReadBytes = 256;

bool readDecimal(std::string_view& text, double& value) {
  std::string_view field = nextField(text);
  if (field.empty()) return false;
  auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
  return error == std::errc() && stop == field.data() + field.size() && std::isfinite(value);
}

}  // namespace

core::Result<LoadAverage> parseLoadAverage(std::string_view text, std::string_view path) {
  LoadAverage load;
  if (!readDecimal(text, load.Load1) || !readDecimal(text, load.Load5) || !readDecimal(text, load.Load15)) {
    return core::Error{"unexpected format of " + std::string(path)};
  }
  return load;
}

core::Result<LoadAverage> readLoadAverage(const std::string& path) {
  core::Result<core::FileDescriptor> file = core::openForReading(path);
  if (!file) return std::move(file).error();
  TVO_TRY_ASSIGN(const std::string text, file->readAll(kReadBytes));
  return parseLoadAverage(text, path);
}

}  // namespace tvo::host
