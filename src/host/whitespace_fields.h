// Splits the kernel's text at white space, the one way all the /proc parsers read a field.
#pragma once

#include <cstddef>
#include <string_view>

namespace tvo::host {

// White space as the C locale has it, without asking the locale.
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next field of a text split at runs of white space, taken off its front; empty at the end.
inline std::string_view nextField(std::string_view& text) {
  std::size_t begin = 0;
  while (begin < text.size() && isSpace(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !isSpace(text[end])) ++end;
  std::string_view field = text.substr(begin, end - begin);
  text.remove_prefix(end);
  return field;
}

}  // namespace tvo::host
