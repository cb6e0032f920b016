// Request heads of any bytes, cut at a point the input chooses: the normaliser must not crash,
// must give the same result however the bytes arrive, keep to its limits and put out only
// CRLF-ended lines with the empty line last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "health/head_normalizer.h"

namespace {

using tvo::health::HeadLimits;
using tvo::health::HeadNormalizer;

// Small limits so that the fuzzer reaches them.
constexpr HeadLimits kLimits{64, 48, 256};

struct Outcome {
  HeadNormalizer::State state;
  std::string head;
  std::string_view refusal;
  std::size_t taken;
};

Outcome run(std::string_view input, std::size_t cut) {
  HeadNormalizer normalizer(kLimits);
  std::size_t taken = normalizer.put(input.substr(0, cut));
  if (taken != cut && normalizer.state() == HeadNormalizer::State::Reading) std::abort();
  if (taken == cut && normalizer.state() == HeadNormalizer::State::Reading) {
    taken += normalizer.put(input.substr(cut));
  }
  return {normalizer.state(), std::string(normalizer.head()), normalizer.refusal(), taken};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  Outcome whole = run(input, input.size());
  Outcome split = run(input, cut < input.size() ? cut : input.size());
  if (whole.state != split.state || whole.refusal != split.refusal) std::abort();
  if (whole.state != HeadNormalizer::State::Done) return 0;
  if (whole.head != split.head || whole.taken != split.taken) std::abort();

  // Only complete CRLF lines, the last of them empty, no line past its limit.
  const std::string& head = whole.head;
  if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
  if (whole.taken > kLimits.head || whole.taken > input.size()) std::abort();
  std::size_t start = 0;
  for (std::size_t line = 0; start < head.size(); ++line) {
    std::size_t end = head.find('\n', start);
    if (end == std::string::npos || end == start || head[end - 1] != '\r') std::abort();
    if (end - start - 1 > (line == 0 ? kLimits.requestLine : kLimits.fieldLine)) std::abort();
    if (line == 0 && end - start == 1) std::abort();  // never an empty request line
    start = end + 1;
  }
  return 0;
}
