// The report's JSON text, written by one walk over the records' tables.
#include "report/json.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"

namespace tvo::report {
namespace {

// "\u0000" to "\u001f", for the control bytes that have no short escape.
struct ControlEscapes {
  std::array<std::array<char, 6>, 0x20> text{};
};

constexpr ControlEscapes makeControlEscapes() {
  ControlEscapes escapes;
  for (int byte = 0; byte < 0x20; ++byte) {
    escapes.text[byte] = {'\\', 'u', '0', '0', core::kHexDigitsLower[byte >> 4], core::kHexDigitsLower[byte & 0xF]};
  }
  return escapes;
}

constexpr ControlEscapes kControlEscapes = makeControlEscapes();

// The escape for an ASCII byte, or an empty view when the byte is written as it is.
constexpr std::string_view asciiEscape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      if (byte < 0x20) return {kControlEscapes.text[byte].data(), kControlEscapes.text[byte].size()};
      return {};
  }
}

// ASCII bytes that are written as they are; the common case, checked first by table.
constexpr std::array<bool, 256> makePlainTable() {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = asciiEscape(byte).empty();
  return plain;
}

constexpr std::array<bool, 256> kPlain = makePlainTable();

// Counts what a writer would append, so that the text can be allocated once at its exact size.
struct SizeCounter {
  std::size_t size = 0;
  void append(std::string_view piece) { size += piece.size(); }
};

// Hands the output runs of bytes to copy unchanged and the escapes in between.
template <class Out>
void writeString(Out& out, std::string_view text) {
  out.append("\"");
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (kPlain[byte]) {
      ++at;
      continue;
    }
    std::size_t width = 1;
    std::string_view escape;
    if (byte < 0x80) {
      escape = asciiEscape(byte);
    } else if ((width = core::utf8SequenceLength(text.substr(at))) == 0) {
      escape = "\\ufffd";
      width = 1;
    } else if (width == 3 && byte == 0xE2 && static_cast<unsigned char>(text[at + 1]) == 0x80) {
      // U+2028 and U+2029 end lines in JavaScript, so they travel escaped.
      const auto last = static_cast<unsigned char>(text[at + 2]);
      if (last == 0xA8) escape = "\\u2028";
      if (last == 0xA9) escape = "\\u2029";
    }
    if (!escape.empty()) {
      out.append(text.substr(copied, at - copied));
      out.append(escape);
      copied = at + width;
    }
    at += width;
  }
  out.append(text.substr(copied));
  out.append("\"");
}

template <class Out>
void writeValue(Out& out, const std::string& text) {
  writeString(out, text);
}

template <class Out>
void writeValue(Out& out, std::int64_t value) {
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

// Shortest text that reads back as the same value, in plain notation: a whole number of MiB
// below 2^44 is written as digits only (3935.0 as 3935).
template <class Out>
void writeValue(Out& out, double value) {
  char digits[400];  // room for any finite double in plain notation
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  out.append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

// A record is an object whose members stand in the order of its table (data.h).
template <class Out, class Record>
  requires requires(const Record& record) { fieldsOf(record); }
void writeValue(Out& out, const Record& record);

template <class Out, class Element>
void writeValue(Out& out, const std::vector<Element>& list) {
  out.append("[");
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.append(",");
    writeValue(out, list[i]);
  }
  out.append("]");
}

template <class Out, class Record>
  requires requires(const Record& record) { fieldsOf(record); }
void writeValue(Out& out, const Record& record) {
  std::string_view opening = "{\"";
  const auto writeField = [&](const auto& field) {
    out.append(opening);
    out.append(field.key);
    out.append("\":");
    writeValue(out, record.*field.member);
    opening = ",\"";
  };
  std::apply([&](const auto&... fields) { (writeField(fields), ...); }, fieldsOf(record));
  out.append("}");
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) { writeString(out, text); }

std::string encodeJson(const Data& data) {
  // Sized first: with a hundred thousand sites the text runs to tens of megabytes, and growing
  // it by doubling would briefly hold it twice.
  SizeCounter counter;
  writeValue(counter, data);
  std::string json;
  json.reserve(counter.size);
  writeValue(json, data);
  return json;
}

}  // namespace tvo::report
