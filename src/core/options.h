// The agent's command-line options, read before anything starts, and the usage text shown for a mistake.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tvo::core {

inline constexpr std::string_view kDefaultLogfile = "/var/log/tvo-agent/agent.log";
inline constexpr std::string_view kVersion = "1.0.0";

// The four command-line options; the member initialisers are the registered defaults.
struct Options {
  std::string logfile{kDefaultLogfile};
  bool verbose = false;
  bool version = false;
  bool help = false;
};

// Reads the arguments that follow the invocation name. The Error holds the message that
// start-up prints before the usage text; nothing is printed here.
Result<Options> parseOptions(std::span<const std::string_view> args);

// One line per option, sorted by long name, help texts aligned in one column.
std::string optionListing();

// What follows an option error on standard error: the head line and the listing.
std::string usageText(std::string_view invocationName);

}  // namespace tvo::core
