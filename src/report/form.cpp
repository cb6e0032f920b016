#include "report/form.h"

#include <cstddef>

namespace tvo::report {
namespace {

constexpr std::string_view kFieldPrefix = "payload=";

bool keptAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '_' || byte == '.' || byte == '~';
}

std::size_t encodedSize(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    size += (keptAsIs(byte) || byte == ' ') ? 1 : 3;
  }
  return size;
}

}  // namespace

std::string formBody(std::string_view json) {
  constexpr char kHex[] = "0123456789ABCDEF";
  // The body is the largest buffer of a run; allocated once at its exact size.
  std::string body(kFieldPrefix.size() + encodedSize(json), '\0');
  char* out = body.data();
  out += kFieldPrefix.copy(out, kFieldPrefix.size());
  for (char c : json) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptAsIs(byte)) {
      *out++ = c;
    } else if (byte == ' ') {
      *out++ = '+';
    } else {
      *out++ = '%';
      *out++ = kHex[byte >> 4];
      *out++ = kHex[byte & 0xF];
    }
  }
  return body;
}

}  // namespace tvo::report
