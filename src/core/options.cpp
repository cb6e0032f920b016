// The command-line grammar: one table of the four options, their parsing, errors and help listing.
#include "core/options.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/quote.h"

namespace tvo::core {
namespace {

// Exactly one of text and flag is set: the option is a text option or a switch.
struct OptionDef {
  std::string_view name;
  char letter;  // '\0' for an option without one
  std::string_view help;
  // Aliases, because clang-format 14 and 19 space a bare member pointer differently.
  using Text = std::string Options::*;
  using Flag = bool Options::*;
  // parseLong and parseGroup decide by which member is null whether an option needs a value, so a
  // table row must set one and leave the other nullptr.
  Text text;
  Flag flag;
};

// In registration order; the listing sorts them itself.
constexpr std::array<OptionDef, 4> kOptions{{
    {"logfile", 'l', "log file path", &Options::logfile, nullptr},
    {"verbose", 'v', "verbose output", nullptr, &Options::verbose},
    {"version", '\0', "show version and exit", nullptr, &Options::version},
    {"help", 'h', "show help", nullptr, &Options::help},
}};

const OptionDef* findByName(std::string_view name) {
  for (const OptionDef& def : kOptions)
    if (def.name == name) return &def;
  return nullptr;
}

// The '\0' test keeps a NUL byte inside a letter group from matching an option that has no letter,
// such as version.
const OptionDef* findByLetter(char letter) {
  for (const OptionDef& def : kOptions)
    if (def.letter != '\0' && def.letter == letter) return &def;
  return nullptr;
}

// Gives "-l, --logfile" with a letter and "--version" without one; error texts and the listing
// share this spelling.
std::string displayName(const OptionDef& def) {
  std::string name;
  if (def.letter != '\0') name.append("-").append(1, def.letter).append(", ");
  return name.append("--").append(def.name);
}

// Matches these spellings exactly, so "yes", "tRUE" and an empty value all give nullopt, which
// store turns into an error.
std::optional<bool> parseSwitch(std::string_view value) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"})
    if (value == on) return true;
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == off) return false;
  return std::nullopt;
}

// A text option takes any value, even an empty one, and a repeated option overwrites the earlier
// value.
Status store(Options& options, const OptionDef& def, std::string_view value) {
  if (def.text != nullptr) {
    options.*def.text = std::string(value);
    return {};
  }
  std::optional<bool> on = parseSwitch(value);
  if (!on) {
    return Error{"invalid argument " + quoteText(value) + " for " + quoteText(displayName(def)) + " flag: parsing " +
                 quoteText(value) + " as a boolean: invalid syntax"};
  }
  options.*def.flag = *on;
  return {};
}

// "--name", "--name=value" or "--name value"; `next` is advanced when the value is consumed.
Status parseLong(Options& options, std::span<const std::string_view> args, std::size_t& next) {
  // parseOptions has already moved next past this argument, hence the - 1; args[next] is the
  // following one, a possible value.
  std::string_view arg = args[next - 1];
  // Reading arg[2] is in range because parseOptions ends at a bare "--" and so passes on at least
  // three characters.
  if (arg[2] == '-' || arg[2] == '=') return Error{"bad flag syntax: " + std::string(arg)};
  std::string_view body = arg.substr(2);
  std::size_t equals = body.find('=');
  std::string_view name = body.substr(0, equals);
  const OptionDef* def = findByName(name);
  if (def == nullptr) return Error{"unknown flag: --" + std::string(name)};
  // Only the first '=' splits: "--logfile=a=b" stores "a=b", and "--logfile=" stores an empty
  // text.
  if (equals != std::string_view::npos) return store(options, *def, body.substr(equals + 1));
  // A switch never takes the next argument: "--verbose false" turns it on, and parseOptions then
  // skips "false" as a non-option.
  if (def->flag != nullptr) return store(options, *def, "true");
  // The next argument is taken whatever it looks like, so "--logfile --help" stores "--help" as
  // the path.
  if (next < args.size()) return store(options, *def, args[next++]);
  return Error{"flag needs an argument: " + std::string(arg)};
}

// A group of letters after a single "-"; `next` is advanced when a value is consumed.
Status parseGroup(Options& options, std::span<const std::string_view> args, std::size_t& next) {
  std::string_view group = args[next - 1].substr(1);
  for (std::size_t at = 0; at < group.size(); ++at) {
    std::string_view rest = group.substr(at);
    // Test-runner flags such as -test.v are passed through by other tools; they are no error.
    if (rest.size() > 4 && rest.starts_with("test.")) return {};
    const OptionDef* def = findByLetter(rest[0]);
    if (def == nullptr) {
      return Error{"unknown shorthand flag: " + quoteLetter(rest[0]) + " in -" + std::string(rest)};
    }
    if (rest.size() > 2 && rest[1] == '=') return store(options, *def, rest.substr(2));
    if (def->flag != nullptr) {
      // Only a switch lets the group go on: "-vl x" sets verbose, then reaches l, which takes "x".
      if (Status stored = store(options, *def, "true"); !stored) return stored;
      continue;
    }
    // A text option uses up the rest of the group as its value: "-lv" stores "v" and leaves
    // verbose alone.
    if (rest.size() > 1) return store(options, *def, rest.substr(1));
    if (next < args.size()) return store(options, *def, args[next++]);
    return Error{"flag needs an argument: " + quoteLetter(rest[0]) + " in -" + std::string(rest)};
  }
  return {};
}

}  // namespace

Result<Options> parseOptions(std::span<const std::string_view> args) {
  Options options;
  std::size_t next = 0;
  while (next < args.size()) {
    std::string_view arg = args[next++];
    // A lone "-" is skipped here too, and the size test guards the reads of arg[1] below.
    if (arg.size() < 2 || arg[0] != '-') continue;  // a non-option argument, ignored
    if (arg == "--") break;
    Status parsed = arg[1] == '-' ? parseLong(options, args, next) : parseGroup(options, args, next);
    // The first error ends the parsing, and the options stored so far are dropped with it.
    if (!parsed) return parsed.error();
  }
  return options;
}

std::string optionListing() {
  std::array<const OptionDef*, kOptions.size()> sorted;
  std::transform(kOptions.begin(), kOptions.end(), sorted.begin(), [](const OptionDef& def) { return &def; });
  std::sort(sorted.begin(), sorted.end(), [](const OptionDef* a, const OptionDef* b) { return a->name < b->name; });

  auto optionPart = [](const OptionDef& def) {
    // The six spaces are as wide as "  -l, ", so the long names line up whether or not there is a
    // letter.
    std::string part = def.letter != '\0' ? "  " + displayName(def) : "      " + displayName(def);
    if (def.text != nullptr) part.append(" string");
    return part;
  };
  std::size_t widest = 0;
  for (const OptionDef* def : sorted) widest = std::max(widest, optionPart(*def).size());

  const Options defaults;
  std::string listing;
  for (const OptionDef* def : sorted) {
    std::string line = optionPart(*def);
    // With the present table the widest part is "  -l, --logfile string", 22 characters, so each
    // help text starts after 25.
    line.resize(widest + 3, ' ');
    line.append(def->help);
    if (def->text != nullptr && !(defaults.*def->text).empty()) {
      line.append(" (default ").append(quoteText(defaults.*def->text)).append(")");
    }
    if (def->flag != nullptr && defaults.*def->flag) line.append(" (default true)");
    listing.append(line).append("\n");
  }
  return listing;
}

std::string usageText(std::string_view invocationName) {
  return "Usage of " + std::string(invocationName) + ":\n" + optionListing();
}

}  // namespace tvo::core
