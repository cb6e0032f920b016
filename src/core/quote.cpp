// Quotes what a user typed or a peer sent into error lines, so control bytes and broken UTF-8 show as escapes.
#include "core/quote.h"

#include "core/ascii.h"
#include "core/utf8.h"

namespace tvo::core {
namespace {

void appendHexPair(std::string& out, unsigned char byte) {
  out.push_back(kHexDigitsLower[byte >> 4]);
  out.push_back(kHexDigitsLower[byte & 0xF]);
}

// The one spelling of a byte that cannot be shown as it is.
void appendByteEscape(std::string& out, unsigned char byte) {
  out.append("\\x");
  appendHexPair(out, byte);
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
    appendByteEscape(out, byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
  return true;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    if (appendAscii(out, static_cast<unsigned char>(text.front()), '"')) {
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) {
      appendByteEscape(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    // The C1 control characters, U+0080 to U+009F, are the unprintable part of the two-byte
    // range: 0xc2 followed by their own code.
    const auto second = static_cast<unsigned char>(text[1]);
    if (length == 2 && text.front() == '\xc2' && second <= 0x9f) {
      out.append("\\u00");
      appendHexPair(out, second);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
  return out;
}

std::string quoteLetter(char letter) {
  std::string out = "'";
  auto byte = static_cast<unsigned char>(letter);
  if (!appendAscii(out, byte, '\'')) appendByteEscape(out, byte);
  out.push_back('\'');
  return out;
}

std::string printable(std::string_view text) {
  std::string result;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      result += static_cast<char>(c);
    } else {
      appendByteEscape(result, c);
    }
  }
  return result;
}

std::string printableCut(std::string_view text) {
  if (text.size() <= kQuoteLimit) return printable(text);
  return printable(text.substr(0, kQuoteLimit)) + "... (cut, " + std::to_string(text.size()) + " bytes in all)";
}

}  // namespace tvo::core
