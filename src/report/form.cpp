#include "report/form.h"

#include <array>
#include <cstddef>

namespace tvo::report {
namespace {

constexpr std::string_view kFieldPrefix = "payload=";

// What each byte becomes: kept, '+' for the space, or three bytes %XX. A table, because the
// body of a large panel runs to tens of megabytes.
enum class Form : unsigned char { Kept, Plus, Percent };

constexpr std::array<Form, 256> makeFormTable() {
  std::array<Form, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                      byte == '~';
    table[byte] = kept ? Form::Kept : byte == ' ' ? Form::Plus : Form::Percent;
  }
  return table;
}

constexpr std::array<Form, 256> kForm = makeFormTable();

Form formOf(char c) { return kForm[static_cast<unsigned char>(c)]; }

std::size_t encodedSize(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) size += formOf(c) == Form::Percent ? 3 : 1;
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
    switch (formOf(c)) {
      case Form::Kept:
        *out++ = c;
        break;
      case Form::Plus:
        *out++ = '+';
        break;
      case Form::Percent:
        const auto byte = static_cast<unsigned char>(c);
        *out++ = '%';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0xF];
        break;
    }
  }
  return body;
}

}  // namespace tvo::report
