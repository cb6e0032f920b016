// The form body of any bytes must use only the form alphabet and decode back to those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "report/form.h"

namespace {

// Encodes the input with formBody, then undoes the encoding with a decoder written here and
// compares the result with the input. Each character of the body must be a plus, a percent escape
// or an unreserved character. A broken rule aborts, which the fuzzer reports as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

// Lower-case digits give -1, so an escape such as %c3 fails the caller's check.
int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string body = tvo::report::formBody(input);
  constexpr std::string_view kPrefix = "payload=";
  require(body.starts_with(kPrefix));
  std::string decoded;
  for (std::size_t at = kPrefix.size(); at < body.size();) {
    const char c = body[at];
    if (c == '+') {
      decoded += ' ';
      ++at;
    } else if (c == '%') {
      // Both digits must lie inside the body: one ending in "%4" aborts here instead of being read
      // past its end.
      require(at + 2 < body.size());
      const int high = upperHexValue(body[at + 1]);
      const int low = upperHexValue(body[at + 2]);
      require(high >= 0 && low >= 0);
      // %C3 gives 12 * 16 + 3 = 195, the byte 0xC3.
      const char byte = static_cast<char>(high * 16 + low);
      require(!isUnreserved(byte) && byte != ' ');  // nothing is encoded that need not be
      decoded += byte;
      at += 3;
    } else {
      // A raw & or = aborts here, as it would read as form syntax.
      require(isUnreserved(c));
      decoded += c;
      ++at;
    }
  }
  require(decoded == input);
  return 0;
}
