// The option grammar in-process: the command lines it accepts and the exact message of each error.
#include "core/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvo::core {
namespace {

// Feeds command lines to the option parser and compares either the resulting options or the exact
// error text. Two tables of rows share this one type: accepted rows are filled by position, so the
// order of the three flags is part of their meaning and swapping two would still compile, while
// error rows name just the arguments and the message. Each row goes through the same small
// wrapper, and its arguments are printed as the trace of a failure. One input holding a NUL byte
// has a test of its own, because it cannot be written as a plain literal in a table.
struct ParseCase {
  // Views, not copies: the table rows point at string literals, and any other text must outlive
  // the parse.
  std::vector<std::string_view> args{};
  std::string logfile{};  // expected values when no error is expected
  bool verbose = false;
  bool version = false;
  bool help = false;
  std::string error{};  // non-empty: the expected error message
};

// Taking a vector by reference lets a caller pass a braced list, as in parse({arg}).
Result<Options> parse(const std::vector<std::string_view>& args) { return parseOptions(args); }

// Rows without a log file option expect this value, so they follow a change of the default.
const std::string kDefault{kDefaultLogfile};

TEST(ParseOptions, AcceptedCommandLines) {
  // A switch takes a value only after '=': "--verbose false" leaves verbose true and "false" a
  // plain argument. The log file option takes the rest of its group or else the next argument,
  // even one that looks like an option: "-lv" gives "v" and "-l -v" gives "-v". One '=' after the
  // letter is dropped if text follows, so "-l=" gives "=". After "--" nothing is read as an
  // option.
  const std::vector<ParseCase> cases = {
      {{}, kDefault},
      {{"--logfile", "/tmp/a.log"}, "/tmp/a.log"},
      {{"--logfile=/tmp/a.log"}, "/tmp/a.log"},
      {{"-l", "/tmp/a.log"}, "/tmp/a.log"},
      {{"-l/tmp/a.log"}, "/tmp/a.log"},
      {{"-l=/tmp/a.log"}, "/tmp/a.log"},
      {{"-vl", "/tmp/a.log"}, "/tmp/a.log", true},
      {{"-l", "-v"}, "-v"},
      {{"--logfile", "--verbose"}, "--verbose"},
      {{"-lv"}, "v"},
      {{"-l="}, "="},
      {{"--logfile="}, ""},
      {{"-l", ""}, ""},
      {{"--verbose", "false"}, kDefault, true},
      {{"--verbose=false"}, kDefault, false},
      {{"-v=false"}, kDefault, false},
      {{"-v", "-v=false"}, kDefault, false},
      {{"-v=0", "--verbose=T"}, kDefault, true},
      {{"-hv"}, kDefault, true, false, true},
      {{"--version", "--help"}, kDefault, false, true, true},
      {{"--help=True", "--version=FALSE"}, kDefault, false, false, true},
      {{"-l", "/a", "-l", "/b"}, "/b"},
      {{"-test.v"}, kDefault},
      {{"-test.run=x", "-v"}, kDefault, true},
      {{"-vtest.x"}, kDefault, true},
      {{"--", "--version", "-x"}, kDefault},
      {{"foo", "--version"}, kDefault, false, true},
      {{"-", "", "-h"}, kDefault, false, false, true},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<Options> parsed = parse(c.args);
    // Stops the whole test at the first refused row, since the checks below dereference the
    // result.
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->logfile, c.logfile);
    EXPECT_EQ(parsed->verbose, c.verbose);
    EXPECT_EQ(parsed->version, c.version);
    EXPECT_EQ(parsed->help, c.help);
  }
}

TEST(ParseOptions, ErrorMessages) {
  // A shorthand message quotes the group from the failing letter on, not as typed: in "-vxy" the v
  // is already consumed, leaving "-xy". A long name is cut at '=', so "--foo=1" is reported as
  // "--foo".
  const std::vector<ParseCase> cases = {
      {.args = {"--Verbose"}, .error = "unknown flag: --Verbose"},
      {.args = {"--foo=1"}, .error = "unknown flag: --foo"},
      {.args = {"--log-file"}, .error = "unknown flag: --log-file"},
      {.args = {"--log"}, .error = "unknown flag: --log"},
      {.args = {"---x"}, .error = "bad flag syntax: ---x"},
      {.args = {"--=x"}, .error = "bad flag syntax: --=x"},
      {.args = {"-x"}, .error = "unknown shorthand flag: 'x' in -x"},
      {.args = {"-vx"}, .error = "unknown shorthand flag: 'x' in -x"},
      {.args = {"-vxy"}, .error = "unknown shorthand flag: 'x' in -xy"},
      {.args = {"-v="}, .error = "unknown shorthand flag: '=' in -="},
      {.args = {"-V"}, .error = "unknown shorthand flag: 'V' in -V"},
      {.args = {"-test"}, .error = "unknown shorthand flag: 't' in -test"},
      {.args = {"-'"}, .error = "unknown shorthand flag: '\\'' in -'"},
      {.args = {"-\\"}, .error = "unknown shorthand flag: '\\\\' in -\\"},
      {.args = {"-\x01"}, .error = "unknown shorthand flag: '\\x01' in -\x01"},
      {.args = {"-\t"}, .error = "unknown shorthand flag: '\\t' in -\t"},
      {.args = {"-\xc3\xa9"}, .error = "unknown shorthand flag: '\\xc3' in -\xc3\xa9"},
      {.args = {"--logfile"}, .error = "flag needs an argument: --logfile"},
      {.args = {"-l"}, .error = "flag needs an argument: 'l' in -l"},
      {.args = {"-vl"}, .error = "flag needs an argument: 'l' in -l"},
      {.args = {"--verbose=yes"},
       .error = "invalid argument \"yes\" for \"-v, --verbose\" flag: parsing \"yes\" as a boolean: invalid syntax"},
      {.args = {"--verbose="},
       .error = "invalid argument \"\" for \"-v, --verbose\" flag: parsing \"\" as a boolean: invalid syntax"},
      {.args = {"--version=no"},
       .error = "invalid argument \"no\" for \"--version\" flag: parsing \"no\" as a boolean: invalid syntax"},
      {.args = {"-h=tRUE"},
       .error = "invalid argument \"tRUE\" for \"-h, --help\" flag: parsing \"tRUE\" as a boolean: invalid syntax"},
      // Quotes, backslashes and unprintable bytes are escaped; printable UTF-8 is kept.
      {.args = {"-v=\"a\\b\"\n\x7f"},
       .error = "invalid argument \"\\\"a\\\\b\\\"\\n\\x7f\" for \"-v, --verbose\" flag: parsing "
                "\"\\\"a\\\\b\\\"\\n\\x7f\" as a boolean: invalid syntax"},
      {.args = {"--help=\xc3\xa9\xc2\x85\xff"},
       .error = "invalid argument \"\xc3\xa9\\u0085\\xff\" for \"-h, --help\" flag: parsing "
                "\"\xc3\xa9\\u0085\\xff\" as a boolean: invalid syntax"},
      // Reading stops at the first error.
      {.args = {"-x", "--bogus"}, .error = "unknown shorthand flag: 'x' in -x"},
      {.args = {"--version", "--bogus", "-l"}, .error = "unknown flag: --bogus"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result<Options> parsed = parse(c.args);
    // An accepted row has no error to read, so the test ends here instead of going on to the text.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

TEST(ParseOptions, NulByteIsNoLetterOfTheOptionWithoutOne) {
  // The explicit length keeps the NUL: built from the literal alone, the string would end after
  // the dash and be the plain argument "-", which is accepted.
  std::string arg("-\0", 2);
  Result<Options> parsed = parse({arg});
  ASSERT_FALSE(parsed);
  // The message shows the byte twice, escaped between the quotes and raw at the end. The raw one
  // is appended as a counted string because a literal would lose it.
  EXPECT_EQ(parsed.error().text, "unknown shorthand flag: '\\x00' in -" + std::string(1, '\0'));
}

}  // namespace
}  // namespace tvo::core
