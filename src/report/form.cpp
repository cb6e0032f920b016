// Form-encodes the report for the upload through a byte table, as a large panel's body runs to megabytes.
#include "report/form.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "core/ascii.h"

namespace tvo::report {
namespace {

constexpr std::string_view kFieldPrefix = "payload=";

// Each byte's encoding, looked up rather than decided: the body of a large panel runs to tens
// of megabytes, and a mix of kept and escaped bytes defeats branch prediction.
struct Encoding {
  std::array<char, 3> text;
  std::size_t length;
};

constexpr std::array<Encoding, 256> makeEncodings() {
  std::array<Encoding, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '_' || byte == '.' || byte == '~';
    if (kept) {
      table[byte] = {{static_cast<char>(byte), 0, 0}, 1};
    } else if (byte == ' ') {
      table[byte] = {{'+', 0, 0}, 1};
    } else {
      table[byte] = {{'%', core::kHexDigitsUpper[byte >> 4], core::kHexDigitsUpper[byte & 0xF]}, 3};
    }
  }
  return table;
}

constexpr std::array<Encoding, 256> kEncodings = makeEncodings();

const Encoding& encodingOf(char c) { return kEncodings[static_cast<unsigned char>(c)]; }

}  // namespace

std::string formBody(std::string_view json) {
  std::size_t size = kFieldPrefix.size();
  for (char c : json) size += encodingOf(c).length;
  // Allocated once: the body is the largest buffer of a run. Every byte's encoding is copied
  // three wide and the output advanced by its real length, so two bytes of slack are cut off
  // at the end.
  constexpr std::size_t kSlack = 2;
  std::string body(size + kSlack, '\0');
  char* out = body.data();
  out += kFieldPrefix.copy(out, kFieldPrefix.size());
  for (char c : json) {
    const Encoding& encoding = encodingOf(c);
    std::memcpy(out, encoding.text.data(), encoding.text.size());
    out += encoding.length;
  }
  body.resize(size);
  return body;
}

}  // namespace tvo::report
