// Quoting for error lines, so that what a user typed or a peer sent shows legibly, escapes and all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvo::core {

// A text in double quotes; the quote, the backslash and unprintable characters are escaped.
std::string quoteText(std::string_view text);

// One byte in single quotes, escaped the same way.
std::string quoteLetter(char letter);

// The text with the backslash and every byte outside printable ASCII written as \xhh, for quoting
// what a peer sent in an error line.
std::string printable(std::string_view text);

// How much of a peer's text an error line quotes: the peer, not the agent, decides its length.
constexpr std::size_t kQuoteLimit = 256;

// printable() of at most the first kQuoteLimit bytes; a longer text ends in a visible cut that
// gives its whole length.
std::string printableCut(std::string_view text);

}  // namespace tvo::core
