// Any command line ends in options or in one of the grammar's error messages.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/options.h"

namespace {

bool isGrammarError(std::string_view message) {
  for (std::string_view prefix : {"bad flag syntax: ", "unknown flag: --", "unknown shorthand flag: '",
                                  "flag needs an argument: ", "invalid argument \""}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, as in a process's argument block.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!input.empty()) {
    std::size_t end = input.find('\0');
    args.push_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  tvo::core::Result<tvo::core::Options> parsed = tvo::core::parseOptions(args);
  if (!parsed && !isGrammarError(parsed.error().text)) __builtin_trap();
  if (!parsed && tvo::core::usageText("agent").find("Usage of agent:\n") != 0) __builtin_trap();
  return 0;
}
