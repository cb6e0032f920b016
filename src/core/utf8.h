// The one well-formed UTF-8 test, shared by the JSON writer and the quoting of error lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace tvo::core {

// Length of the well-formed multi-byte UTF-8 sequence at the start of text, or 0 when none starts
// there: an ASCII byte, a stray continuation, cut short, overlong, a surrogate or above U+10FFFF.
// Inline, since the JSON writer asks it for every non-ASCII byte of tens of megabytes.
inline std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t offset) -> unsigned char {
    return offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0;
  };
  const unsigned char lead = byte(0);
  // The second byte's range is where overlong forms, surrogates and values past U+10FFFF are cut off.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t offset = 2; offset < length; ++offset) {
    if ((byte(offset) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace tvo::core
