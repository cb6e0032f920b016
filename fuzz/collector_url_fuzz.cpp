// A Location header comes from the network: whatever it holds, an accepted address must be one
// that cannot split the request line or a header, and must read back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/collector_url.h"

namespace {

using tvo::report::CollectorUrl;

const CollectorUrl& base() {
  static const CollectorUrl url = *tvo::report::parseCollectorUrl("https://c.example:8443/in/box?q=1");
  return url;
}

bool safeOnTheWire(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

void check(const tvo::core::Result<CollectorUrl>& url) {
  if (!url) {
    if (url.error().text.empty()) __builtin_trap();
    return;
  }
  if (url->host.empty() || url->target.empty() || url->target[0] != '/') __builtin_trap();
  if (!safeOnTheWire(url->authority) || !safeOnTheWire(url->target)) __builtin_trap();
  // An absolute Location reads any address back, https or http.
  auto again = tvo::report::resolveLocation(base(), url->text());
  if (!again || again->text() != url->text() || again->tls != url->tls || again->host != url->host ||
      again->port != url->port)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(tvo::report::parseCollectorUrl(input));
  check(tvo::report::resolveLocation(base(), input));
  return 0;
}
