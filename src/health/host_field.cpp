// Checks a Host field's syntax: the host of a URI and an optional port.
#include "health/host_field.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/ascii.h"

namespace tvo::health {
namespace {

using core::isAsciiDigit;
using core::isAsciiHexDigit;

bool isUnreservedOrSubDelim(char c) {
  return core::isAsciiAlpha(c) || isAsciiDigit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Letters, digits, a few marks and %XX escapes; an IPv4 address is one of these too.
bool isRegName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || !isAsciiHexDigit(name[i + 1]) || !isAsciiHexDigit(name[i + 2])) return false;
      i += 2;
    } else if (!isUnreservedOrSubDelim(name[i])) {
      return false;
    }
  }
  return true;
}

// "v" hex digits "." then at least one more character, for address kinds yet to come.
bool isFutureAddress(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
  std::string_view version = text.substr(1, dot - 1);
  std::string_view rest = text.substr(dot + 1);
  return std::all_of(version.begin(), version.end(), isAsciiHexDigit) &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return c == ':' || isUnreservedOrSubDelim(c); });
}

bool isIpv6Address(std::string_view text) {
  char copy[64];
  if (text.size() >= sizeof copy) return false;
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  in6_addr address;
  return ::inet_pton(AF_INET6, copy, &address) == 1;
}

}  // namespace

bool isHostField(std::string_view value) {
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = value.substr(1, close - 1);
    if (!isIpv6Address(literal) && !isFutureAddress(literal)) return false;
    port = value.substr(close + 1);
  } else {
    const std::size_t colon = value.find(':');
    if (!isRegName(value.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = value.substr(colon);
  }
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  port.remove_prefix(1);
  return std::all_of(port.begin(), port.end(), isAsciiDigit);
}

}  // namespace tvo::health
