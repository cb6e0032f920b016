// The database password setting: which source wins, what of the file is read, and errors that show no value.
#include "db/password.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/process.h"

namespace tvo::db {
namespace {

// Drives resolveDatabasePassword through a table of settings, passing the variable's value as an
// argument and the file as a path in a scratch directory made anew for each row. A row with an
// expected value checks that value. A row without one checks the error text, both for the name it
// must hold and for file content it must not.
struct PasswordCase {
  const char* name;
  const char* variable;                 // null: unset
  std::optional<std::string> file;      // nothing: no file
  std::optional<std::string> expected;  // nothing: an error
  const char* errorNames;               // what the error must name
};

TEST(DatabasePassword, ResolvesTheSettingOrNamesItInTheError) {
  const PasswordCase cases[] = {
      {"variable wins over file", "Var1able", "FromFile", "Var1able", nullptr},
      {"variable set but empty", "", "FromFile", std::nullopt, "TVO_DB_PASSWORD"},
      {"first line of file, CRLF dropped", nullptr, "Abc123\r\nsecond\n", "Abc123", nullptr},
      {"file without line end", nullptr, "Abc123", "Abc123", nullptr},
      {"missing file", nullptr, std::nullopt, std::nullopt, "db-password"},
      {"empty file", nullptr, "", std::nullopt, "db-password"},
      {"empty first line", nullptr, "\r\nSecretSecret1\n", std::nullopt, "db-password"},
      {"first line beyond what is read", nullptr, std::string(4096, 'x') + "\n", std::nullopt, "db-password"},
      {"the first line of a long file", nullptr, "Abc123\n" + std::string(100000, 'x'), "Abc123", nullptr},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string path = dir / "db-password";
    // Tests presence, not content, so the empty-file row still calls writeFile and the
    // missing-file row does not.
    if (c.file) test::writeFile(path, *c.file);
    core::Result<std::string> password = resolveDatabasePassword(c.variable, path);
    if (c.expected) {
      ASSERT_TRUE(password.ok()) << password.error().text;
      EXPECT_EQ(*password, *c.expected);
    } else {
      ASSERT_FALSE(password.ok());
      EXPECT_NE(password.error().text.find(c.errorNames), std::string::npos) << password.error().text;
      // The row with an empty first line has this word in its second line, which the error must
      // not quote.
      EXPECT_EQ(password.error().text.find("Secret"), std::string::npos) << password.error().text;
      EXPECT_EQ(password.error().text.find("FromFile"), std::string::npos) << password.error().text;
    }
  }
}

}  // namespace
}  // namespace tvo::db
