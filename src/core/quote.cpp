// Quotes what a user typed into option errors, so control bytes and broken UTF-8 show as escapes.
#include "core/quote.h"

#include <cstdint>
#include <cstdio>

namespace tvo::core {
namespace {

void appendHex(std::string& out, const char* form, unsigned value) {
  char text[16];
  int length = std::snprintf(text, sizeof text, form, value);
  out.append(text, static_cast<std::size_t>(length));
}

// Escapes one ASCII byte; returns false for bytes above 0x7f, which the caller decodes.
bool appendAscii(std::string& out, unsigned char byte, char quote) {
  if (byte >= 0x80) return false;
  if (byte == static_cast<unsigned char>(quote) || byte == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(byte));
    return true;
  }
  switch (byte) {
    case '\a':
      out.append("\\a");
      return true;
    case '\b':
      out.append("\\b");
      return true;
    case '\f':
      out.append("\\f");
      return true;
    case '\n':
      out.append("\\n");
      return true;
    case '\r':
      out.append("\\r");
      return true;
    case '\t':
      out.append("\\t");
      return true;
    case '\v':
      out.append("\\v");
      return true;
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7f) {
    appendHex(out, "\\x%02x", byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at the start of text (0 when it is not one) and
// its code point.
std::size_t decodeUtf8(std::string_view text, std::uint32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, codePoint = lead & 0x1fu, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, codePoint = lead & 0x0fu, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, codePoint = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0u) != 0x80u) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3fu);
  }
  bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
  if (codePoint < min || codePoint > 0x10ffff || surrogate) return 0;
  return length;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    if (appendAscii(out, static_cast<unsigned char>(text.front()), '"')) {
      text.remove_prefix(1);
      continue;
    }
    std::uint32_t codePoint = 0;
    std::size_t length = decodeUtf8(text, codePoint);
    if (length == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    } else {
      // The C1 control characters are the unprintable part of the two-byte range.
      if (codePoint <= 0x9f) {
        appendHex(out, "\\u%04x", codePoint);
      } else {
        out.append(text.substr(0, length));
      }
      text.remove_prefix(length);
    }
  }
  out.push_back('"');
  return out;
}

std::string quoteLetter(char letter) {
  std::string out = "'";
  auto byte = static_cast<unsigned char>(letter);
  if (!appendAscii(out, byte, '\'')) appendHex(out, "\\x%02x", byte);
  out.push_back('\'');
  return out;
}

}  // namespace tvo::core
