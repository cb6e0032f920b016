// ASCII byte helpers that the HTTP server, the HTTPS client and the encoders share: hex digits,
// percent escapes and case-blind compares, the way the protocols define them (never the locale).
#pragma once

#include <string>
#include <string_view>

namespace tvo::core {

inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// "%XX" with upper-case digits, as URIs and form bodies escape a byte; into any string type.
template <class String = std::string>
inline void appendPercentEscape(String& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigitsUpper[byte >> 4]);
  out.push_back(kHexDigitsUpper[byte & 0xF]);
}

// The character classes of the URI and HTTP grammars, by byte value alone.
constexpr bool isAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiHexDigit(char c) { return isAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

constexpr bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace tvo::core
