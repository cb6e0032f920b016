// The tvo-report tool against a real mariadbd, in this test's own namespace (netns-run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mariadb.h"
#include "support/process.h"

namespace {

constexpr const char* kPassword = "Pw4TestOnly77";

TEST(TvoReport, PrintsTheReportOrFailsOnStandardError) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* setup;
    int status;
    std::string stdoutPrefix;  // the whole output must also end where the report ends
    const char* stderrText;    // contained in standard error; empty means standard error is empty
  } cases[] = {
      {"report", {std::string("TVO_DB_PASSWORD=") + kPassword},
       "INSERT INTO config (name, value) VALUES ('server_uid', 'u-1');"
       "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
       "('2021-01-02 03:04:05', 'a.example', '8.1', 'wordpress')",
       0, R"({"server":{"uid":"u-1","cloud":"","cpu":)", ""},
      {"NULL column", {std::string("TVO_DB_PASSWORD=") + kPassword},
       "ALTER TABLE domain MODIFY php_version VARCHAR(16) NULL;"
       "INSERT INTO domain (domain_name, php_version, application) VALUES ('a', NULL, 'x')", 1, "",
       R"(sql: Scan error on column index 2, name "php_version": converting NULL to string is unsupported)"},
      {"wrong password", {"TVO_DB_PASSWORD=WrongPass9999"}, "", 1, "", "Error 1045: "},
      {"empty password setting", {"TVO_DB_PASSWORD="}, "", 1, "", "TVO_DB_PASSWORD is set but empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvo::test::MariaDb panel(kPassword);
    if (*c.setup != '\0') panel.query(c.setup);
    tvo::test::TempDir dir;
    tvo::test::ProcessSpec launch;
    launch.argv = {TVO_REPORT_BINARY};
    launch.extraEnv = c.env;
    launch.stdoutPath = dir / "out";
    launch.stderrPath = dir / "err";
    EXPECT_EQ(tvo::test::runToEnd(launch), c.status);
    const std::string out = tvo::test::readFile(launch.stdoutPath);
    const std::string err = tvo::test::readFile(launch.stderrPath);
    if (c.status == 0) {
      EXPECT_EQ(out.rfind(c.stdoutPrefix, 0), 0u) << out;
      EXPECT_TRUE(out.ends_with(R"("domains":[{"createdAt":"2021-01-02 03:04:05","domainName":"a.example",)"
                                R"("phpVersion":"8.1","application":"wordpress"}],"users":[]}})"))
          << out;
    } else {
      EXPECT_EQ(out, "");
    }
    if (*c.stderrText == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
      EXPECT_EQ(err.find("WrongPass9999"), std::string::npos) << err;
    }
  }
}

}  // namespace
