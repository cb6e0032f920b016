// The tvo-report tool against a real mariadbd and TLS collector, in this test's own namespace (netns-run).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/mariadb.h"
#include "support/process.h"
#include "support/tls_collector.h"

namespace {

constexpr const char* kPassword = "Pw4TestOnly77";
// The collector address compiled in by default.
constexpr const char* kCollector = "https://collector.tarvisto.example/";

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

// The collector's default name reaches port 443 of this namespace through a hosts file of its own.
TEST(TvoReport, CheckGoesTheDailyJobsWayWithoutSending) {
  ASSERT_EQ(::getpid(), 1) << "needs the private namespaces of netns-run";
  tvo::test::TempDir dir;
  tvo::test::writeFile(dir / "hosts", "127.0.0.1 localhost collector.tarvisto.example\n");
  ASSERT_EQ(::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
  tvo::test::TestCa ca;
  tvo::test::writeFile(dir / "ca.pem", ca.certPem());
  const std::string post = std::string("tvo-report: Post ") + kCollector + ": ";
  const std::vector<std::string> goodSteps = {
      "database: read 1 sites and 0 users",
      "report: JSON text of ",
      "resolve collector.tarvisto.example: 127.0.0.1",
      "connect: 127.0.0.1:443",
      "TLS handshake: TLSv1.3, cipher ",
      "certificate: subject CN=collector.tarvisto.example, issuer CN=tvo test CA, expires 20",
      std::string("collector ") + kCollector + ": ready for the daily report; no request was sent",
  };
  const std::vector<std::string> databaseSteps(goodSteps.begin(), goodSteps.begin() + 2);
  const struct {
    const char* name;
    bool database;
    std::optional<tvo::test::TlsIdentity> collector;
    int status;
    std::vector<std::string> steps;  // the start of each line on standard output
    std::string error;               // the start of standard error; empty means it stays empty
  } cases[] = {
      {"database down", false, ca.issue(), 1, {}, "tvo-report: Can't connect to server on '127.0.0.1' (111)"},
      {"good collector", true, ca.issue(), 0, goodSteps, ""},
      {"unknown CA", true, tvo::test::TestCa("unknown CA").issue(), 1,
       {goodSteps.begin(), goodSteps.begin() + 4},
       post + "TLS handshake: certificate verify failed (unable to get local issuer certificate)"},
      {"wrong host name", true, ca.issue({"other.tarvisto.example"}), 1,
       {goodSteps.begin(), goodSteps.begin() + 4},
       post + "TLS handshake: certificate verify failed (hostname mismatch)"},
      {"nothing listening", true, std::nullopt, 1, {goodSteps.begin(), goodSteps.begin() + 3},
       post + "connect: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<tvo::test::MariaDb> panel;
    if (c.database) {
      panel.emplace(kPassword);
      panel->query(
          "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
          "('2021-01-02 03:04:05', 'a.example', '8.1', 'wordpress')");
    }
    std::optional<tvo::test::TlsCollector> collector;
    if (c.collector) collector.emplace(*c.collector, std::vector<tvo::test::Reply>{}, 443);
    tvo::test::ProcessSpec launch;
    launch.argv = {TVO_REPORT_BINARY, "--check"};
    launch.extraEnv = {std::string("TVO_DB_PASSWORD=") + kPassword, "SSL_CERT_FILE=" + (dir / "ca.pem")};
    launch.stdoutPath = dir / (std::string(c.name) + ".out");
    launch.stderrPath = dir / (std::string(c.name) + ".err");
    EXPECT_EQ(tvo::test::runToEnd(launch), c.status);
    const std::string out = tvo::test::readFile(launch.stdoutPath);
    const std::string err = tvo::test::readFile(launch.stderrPath);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    ASSERT_EQ(lines.size(), c.steps.size()) << out;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.steps[i], 0), 0u) << lines[i];
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    if (c.error.empty()) {
      EXPECT_EQ(err, "");
    }
    if (collector) {
      EXPECT_TRUE(collector->requests().empty());
    }
  }
}

}  // namespace
