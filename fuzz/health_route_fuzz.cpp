// Request targets of any bytes: the router must not crash, its clean check must agree with the
// cleaner, cleaning must be idempotent, and a redirect must stay on this host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "health/route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string clean = tvo::health::cleanPath(input);
  if (tvo::health::isCleanPath(input) != (clean == input)) std::abort();
  if (tvo::health::cleanPath(clean) != clean || !tvo::health::isCleanPath(clean)) std::abort();

  tvo::health::Route route = tvo::health::routeTarget(input);
  if (route.kind == tvo::health::Route::Kind::Redirect) {
    const std::string_view location = route.location;
    if (location.empty() || location[0] != '/' || location.rfind("//", 0) == 0) std::abort();
    if (location.find_first_of("\\#\"<> \r\n") != std::string_view::npos) std::abort();
  } else if (!route.location.empty()) {
    std::abort();
  }
  return 0;
}
