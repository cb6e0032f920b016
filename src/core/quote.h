// Quoting for option error messages, so whatever a user typed shows legibly, escapes and all.
#pragma once

#include <string>
#include <string_view>

namespace tvo::core {

// A text in double quotes; the quote, the backslash and unprintable characters are escaped.
std::string quoteText(std::string_view text);

// One byte in single quotes, escaped the same way.
std::string quoteLetter(char letter);

}  // namespace tvo::core
