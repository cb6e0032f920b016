// Any bytes must come out as one valid JSON string in valid UTF-8 with nothing the collector's
// escaping forbids, and text that is valid UTF-8 must decode back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "report/json.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Decodes one UTF-8 character at text[at], or nothing when the bytes there are not one.
// Written from the definition (shortest form, no surrogates, at most U+10FFFF), not from the
// writer's byte ranges, so that the two check each other.
std::optional<std::pair<std::uint32_t, std::size_t>> decodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return std::pair<std::uint32_t, std::size_t>{lead, 1};
  std::size_t length;
  std::uint32_t value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < shortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair<std::uint32_t, std::size_t>{value, length};
}

void appendUtf8(std::string& out, std::uint32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Validates a JSON string literal (RFC 8259) and returns what it stands for.
std::string decodeJsonString(std::string_view json) {
  require(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  std::string decoded;
  std::size_t at = 1;
  const std::size_t end = json.size() - 1;
  while (at < end) {
    const char c = json[at];
    require(c != '"' && static_cast<unsigned char>(c) >= 0x20);
    if (c != '\\') {
      auto character = decodeUtf8(json.substr(0, end), at);
      require(character.has_value());
      decoded.append(json.substr(at, character->second));
      at += character->second;
      continue;
    }
    require(at + 1 < end);
    const char escaped = json[at + 1];
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meaning = "\"\\/\b\f\n\r\t";
    if (auto position = simple.find(escaped); position != std::string_view::npos) {
      decoded += meaning[position];
      at += 2;
      continue;
    }
    require(escaped == 'u' && at + 6 <= end);
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < 6; ++i) {
      const int digit = hexValue(json[at + i]);
      require(digit >= 0);
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    require(value < 0xD800 || value > 0xDFFF);  // the writer never needs surrogate pairs
    appendUtf8(decoded, value);
    at += 6;
  }
  return decoded;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto character = decodeUtf8(text, at);
    if (!character) return false;
    at += character->second;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string json;
  tvo::report::appendJsonString(json, input);
  const std::string decoded = decodeJsonString(json);
  // Markup and the JavaScript line ends never travel raw.
  for (std::string_view raw : {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    require(json.find(raw) == std::string::npos);
  }
  if (isValidUtf8(input)) require(decoded == input);
  return 0;
}
