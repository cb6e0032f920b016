// The tvo-report tool against a real mariadbd and TLS collector, in this test's own namespace (netns-run).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/agent.h"
#include "support/fuse_mount.h"
#include "support/mariadb.h"
#include "support/namespaces.h"
#include "support/process.h"
#include "support/tls_collector.h"

namespace {

constexpr const char* kPassword = "Pw4TestOnly77";
const std::string kPasswordSetting = std::string("TVO_DB_PASSWORD=") + kPassword;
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
      {"report",
       {std::string("TVO_DB_PASSWORD=") + kPassword},
       "INSERT INTO config (name, value) VALUES ('server_uid', 'u-1');"
       "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
       "('2021-01-02 03:04:05', 'a.example', '8.1', 'wordpress')",
       0,
       R"({"server":{"uid":"u-1","cloud":"","cpu":)",
       ""},
      {"NULL column",
       {std::string("TVO_DB_PASSWORD=") + kPassword},
       "ALTER TABLE domain MODIFY php_version VARCHAR(16) NULL;"
       "INSERT INTO domain (domain_name, php_version, application) VALUES ('a', NULL, 'x')",
       1,
       "",
       R"(sql: Scan error on column index 2, name "php_version": converting NULL to string is unsupported)"},
      {"wrong password", {"TVO_DB_PASSWORD=WrongPass9999"}, "", 1, "", "Error 1045: "},
      {"empty password setting", {"TVO_DB_PASSWORD="}, "", 1, "", "TVO_DB_PASSWORD is set but empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvo::test::MariaDb panel(kPassword);
    if (*c.setup != '\0') panel.query(c.setup);
    tvo::test::AgentRun report({.binary = tvo::test::Binary::Report, .env = c.env});
    EXPECT_EQ(report.exitStatus(), c.status);
    const std::string out = report.out();
    const std::string err = report.err();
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

// One run of tvo-report --check, with its lines and how long it took.
struct CheckRun {
  int status = -1;
  std::vector<std::string> out;  // standard output, line by line
  std::vector<std::string> err;  // standard error, line by line
  double seconds = 0;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The collector's default name reaches port 443 of this namespace through a hosts file of its
// own, and the test CA is the one trusted.
class TvoReportCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tvo::test::inPrivateNamespaces()) << tvo::test::kNeedsPrivateNamespaces;
    ASSERT_TRUE(tvo::test::mountHosts(dir / "hosts", tvo::test::loopbackHosts("collector.tarvisto.example")));
    tvo::test::writeFile(dir / "ca.pem", ca.certPem());
  }

  // A panel with one site.
  static void addOneSite(const tvo::test::MariaDb& panel) {
    panel.query(
        "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
        "('2021-01-02 03:04:05', 'a.example', '8.1', 'wordpress')");
  }

  // env: the password setting and anything else the run needs; the test CA is added.
  CheckRun check(std::vector<std::string> env = {kPasswordSetting}) {
    CheckRun run;
    env.push_back("SSL_CERT_FILE=" + (dir / "ca.pem"));
    const auto started = std::chrono::steady_clock::now();
    tvo::test::AgentRun report({.binary = tvo::test::Binary::Report, .args = {"--check"}, .env = env});
    run.status = report.exitStatus();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.out = linesOf(report.out());
    run.err = linesOf(report.err());
    return run;
  }

  tvo::test::TempDir dir;
  tvo::test::TestCa ca;
};

// Each expected line is the start of the line at the same place.
void expectLines(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
  ASSERT_EQ(lines.size(), starts.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
}

const std::string kFirstLine = std::string("collector: ") + kCollector + " (compiled into this build)";
// The host's own line: what it reads does not depend on the panel.
const std::string kHostRead = "host: ";
const std::string kDatabaseDown = "tvo-report: database: Can't connect to server on '127.0.0.1' (111)";
const std::string kNoReport = "tvo-report: report: not built, since the database could not be read";
const std::string kCollectorFailed = std::string("tvo-report: collector ") + kCollector + ": ";
const std::vector<std::string> kWayIn = {
    "resolve collector.tarvisto.example: 127.0.0.1",
    "connect 127.0.0.1:443: connected",
    "TLS handshake: TLSv1.3, cipher ",
    "certificate: subject CN=collector.tarvisto.example, issuer CN=tvo test CA, valid from 20",
};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every step runs whatever failed before it, and each failure has its own line on standard error.
TEST_F(TvoReportCheck, TellsEveryStepAndEveryFailure) {
  const std::vector<std::string> database = {kHostRead, "database: read 1 sites and 0 users", "report: JSON text of "};
  const std::vector<std::string> answered = {std::string("HEAD ") + kCollector + ": HTTP/1.1 200 Scripted"};
  const std::string passed = std::string("collector ") + kCollector + ": answers; one HEAD request was sent";
  const std::string unknownCa =
      kCollectorFailed +
      "TLS handshake: certificate verify failed (unable to get local issuer certificate); the "
      "collector's certificate: subject CN=collector.tarvisto.example, issuer CN=unknown CA, valid from 20";
  const struct {
    const char* name;
    bool database;
    std::optional<tvo::test::TlsIdentity> collector;
    int status;
    std::vector<std::string> out;  // the start of each line on standard output
    std::vector<std::string> err;  // the start of each line on standard error
    std::string passwordSetting = kPasswordSetting;
  } cases[] = {
      {"good collector", true, ca.issue(), 0, joined({{kFirstLine}, database, kWayIn, answered, {passed}}), {}},
      {"database down",
       false,
       ca.issue(),
       1,
       joined({{kFirstLine, kHostRead}, kWayIn, answered}),
       {kDatabaseDown, kNoReport}},
      {"database down and unknown CA",
       false,
       tvo::test::TestCa("unknown CA").issue(),
       1,
       joined({{kFirstLine, kHostRead}, {kWayIn.begin(), kWayIn.begin() + 2}}),
       {kDatabaseDown, kNoReport, unknownCa}},
      // Without its password the database is not tried, but the host and the collector are.
      {"no password and unknown CA",
       true,
       tvo::test::TestCa("unknown CA").issue(),
       1,
       joined({{kFirstLine, kHostRead}, {kWayIn.begin(), kWayIn.begin() + 2}}),
       {"tvo-report: database password: TVO_DB_PASSWORD is set but empty", kNoReport, unknownCa},
       "TVO_DB_PASSWORD="},
      {"wrong host name",
       true,
       ca.issue({"other.tarvisto.example"}),
       1,
       joined({{kFirstLine}, database, {kWayIn.begin(), kWayIn.begin() + 2}}),
       {kCollectorFailed + "TLS handshake: certificate verify failed (hostname mismatch); the collector's "
                           "certificate: subject CN=other.tarvisto.example, issuer CN=tvo test CA, valid from 20"}},
      {"nothing listening",
       true,
       std::nullopt,
       1,
       joined({{kFirstLine}, database, {kWayIn[0]}}),
       {kCollectorFailed + "connect 127.0.0.1:443: Connection refused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<tvo::test::MariaDb> panel;
    if (c.database) addOneSite(panel.emplace(kPassword));
    std::optional<tvo::test::TlsCollector> collector;
    if (c.collector) collector.emplace(*c.collector, std::vector<tvo::test::Reply>{}, 443);
    const CheckRun run = check({c.passwordSetting});
    EXPECT_EQ(run.status, c.status);
    expectLines(run.out, c.out);
    expectLines(run.err, c.err);
    for (const auto& line : run.err) EXPECT_EQ(line.find("Post"), std::string::npos) << line;
  }
}

// The collector sees one HEAD with the upload's headers but no length, and nothing of the report;
// the report's size, just over 1 MiB, asks for 2 MiB in the collector's settings.
TEST_F(TvoReportCheck, SendsOneHeadAndNothingOfTheReport) {
  const tvo::test::MariaDb panel(kPassword);
  panel.query(
      "SET SESSION max_recursive_iterations = 10000;"
      "INSERT INTO domain (created_at, domain_name, php_version, application) "
      "WITH RECURSIVE n AS (SELECT 1 AS i UNION ALL SELECT i + 1 FROM n WHERE i < 6500) "
      "SELECT '2021-01-02 03:04:05', CONCAT('site', i, '.example'), '8.1', 'wordpress' FROM n");
  tvo::test::TlsCollector collector(ca.issue(), {tvo::test::respond(200, "ignored")}, 443);
  const CheckRun run = check();
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.seconds, 25.0);
  ASSERT_GE(run.out.size(), 4u);
  EXPECT_TRUE(run.out[3].ends_with(
      "; the collector must accept a request body of at least 2 MiB (nginx client_max_body_size 2m, "
      "PHP post_max_size 2M)"))
      << run.out[3];
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "HEAD / HTTP/1.1\r\nHost: collector.tarvisto.example\r\nUser-Agent: Tarvisto\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_EQ(requests[0].body, "");
}

// With a name of two addresses and nothing listening on either, both outcomes are told.
TEST_F(TvoReportCheck, EveryAddressTriedIsTold) {
  // The hosts file that SetUp bound over /etc/hosts takes the second address in place: a second
  // bind mount would stack on the first.
  tvo::test::writeFile(
      dir / "hosts", tvo::test::loopbackHosts("collector.tarvisto.example") + "127.0.0.2 collector.tarvisto.example\n");
  const tvo::test::MariaDb panel(kPassword);
  const CheckRun run = check();
  EXPECT_EQ(run.status, 1);
  // The resolver decides the order; the first address is told as passed over, the last as the failure.
  const auto passedOver = [&run](const std::string& address) {
    const std::string line = "connect " + address + ":443: Connection refused; the next address is tried";
    return std::find(run.out.begin(), run.out.end(), line) != run.out.end();
  };
  ASSERT_NE(passedOver("127.0.0.1"), passedOver("127.0.0.2")) << ::testing::PrintToString(run.out);
  const std::string last = passedOver("127.0.0.1") ? "127.0.0.2" : "127.0.0.1";
  EXPECT_EQ(run.err, std::vector<std::string>{kCollectorFailed + "connect " + last + ":443: Connection refused"});
}

// A collector that takes only versions the agent does not offer hears which ones it does.
TEST_F(TvoReportCheck, AProtocolRefusalNamesTheVersionsOffered) {
  const tvo::test::MariaDb panel(kPassword);
  addOneSite(panel);
  tvo::test::TlsCollector collector(ca.issue(), {}, 443, tvo::test::TlsVersions{TLS1_1_VERSION});
  const CheckRun run = check();
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.err.size(), 1u);
  EXPECT_EQ(run.err[0].rfind(kCollectorFailed + "TLS handshake: ", 0), 0u) << run.err[0];
  EXPECT_NE(run.err[0].find("protocol version"), std::string::npos) << run.err[0];
  EXPECT_TRUE(
      run.err[0].ends_with("; the agent offers TLS 1.2 and TLS 1.3 only; the collector must accept one of them"))
      << run.err[0];
}

// A collector that neither takes part in the TLS close nor closes holds the check a second at most.
TEST_F(TvoReportCheck, TheCloseAfterTheAnswerIsBounded) {
  const tvo::test::MariaDb panel(kPassword);
  addOneSite(panel);
  tvo::test::TlsCollector collector(
      ca.issue(), {tvo::test::Reply{tvo::test::respond(200).bytes, tvo::test::Reply::Then::Ignore}}, 443);
  const CheckRun run = check();
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
}

// Redirects are followed as they would be for the POST, and every HEAD they take is counted; a
// 301, 302 or 303 turns the daily POST into a GET without body, so the report would not arrive.
TEST_F(TvoReportCheck, FollowsRedirectsAsTheUploadWould) {
  const tvo::test::MariaDb panel(kPassword);
  addOneSite(panel);
  const std::string lost = " turns the daily POST into a GET without body; the report would not arrive";
  const struct {
    const char* name;
    int status;
    bool tls;  // whether the redirect's target speaks https
    int exitStatus;
    std::size_t targetRequests;
    std::string error;  // what follows "tvo-report: collector <address>: "; "*" is the target; empty: none
  } cases[] = {
      {"307 to https", 307, true, 0, 1, ""},
      {"302 to http", 302, false, 1, 1, "the 302 redirect to *" + lost},
      {"303 to https", 303, true, 1, 1, "the 303 redirect to *" + lost},
      {"307 to http", 307, false, 1, 0, "307 redirect to * refused: it would send the report unencrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<tvo::test::TlsCollector> target;
    if (c.tls) {
      target.emplace(ca.issue(), std::vector<tvo::test::Reply>{tvo::test::respond(200)});
    } else {
      target.emplace(tvo::test::PlainHttp{}, std::vector<tvo::test::Reply>{tvo::test::respond(200)});
    }
    const std::string location = target->url("collector.tarvisto.example") + "next";
    tvo::test::TlsCollector front(ca.issue(), {tvo::test::respond(c.status, "", {"Location: " + location})}, 443);
    const CheckRun run = check();
    EXPECT_EQ(run.status, c.exitStatus);
    EXPECT_EQ(target->requests().size(), c.targetRequests);
    const auto said = [&run](const std::string& line) {
      return std::find(run.out.begin(), run.out.end(), line) != run.out.end();
    };
    EXPECT_TRUE(said(std::string("HEAD ") + kCollector + ": HTTP/1.1 " + std::to_string(c.status) + " Scripted"))
        << ::testing::PrintToString(run.out);
    EXPECT_EQ(said("HEAD " + location + ": HTTP/1.1 200 Scripted"), c.targetRequests == 1)
        << ::testing::PrintToString(run.out);
    if (c.error.empty()) {
      EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
      EXPECT_EQ(run.out.back(),
                std::string("collector ") + kCollector + ": answers; 2 HEAD requests were sent, nothing of the report");
    } else {
      std::string error = c.error;
      error.replace(error.find('*'), 1, location);
      EXPECT_EQ(run.err, std::vector<std::string>{kCollectorFailed + error});
    }
  }
}

// A "/home" that never answers is the host's failure: the database is still read, the report is
// not built, and the collector is still tried.
TEST_F(TvoReportCheck, AHungHomeIsTheHostsFailure) {
  if (!tvo::test::FuseMount::available()) GTEST_SKIP() << "no /dev/fuse on this machine";
  const tvo::test::MariaDb panel(kPassword);
  addOneSite(panel);
  tvo::test::TlsCollector collector(ca.issue(), {tvo::test::respond(200)}, 443);
  const tvo::test::FuseMount hung("/home", tvo::test::FuseMount::Daemon::Hung);
  // LeakSanitizer's check at exit stops every thread, and the statfs left behind in the hung
  // mount never stops, so a sanitizer build would hang there; other builds ignore the setting.
  const CheckRun run = check({kPasswordSetting, "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(run.status, 1);
  expectLines(run.out, joined({{kFirstLine, "database: read 1 sites and 0 users"},
                               kWayIn,
                               {std::string("HEAD ") + kCollector + ": HTTP/1.1 200 Scripted"}}));
  EXPECT_EQ(run.err,
            (std::vector<std::string>{
                "tvo-report: host: statfs /home: no answer within the time limit of 10 s",
                "tvo-report: report: not built, since the host facts could not be read; its size is unknown"}));
}

// The daily job would fail against a collector that never answers, so the check fails too, and
// within the upload's limit.
TEST_F(TvoReportCheck, ACollectorThatNeverAnswersFails) {
  const tvo::test::MariaDb panel(kPassword);
  addOneSite(panel);
  tvo::test::TlsCollector collector(ca.issue(), {tvo::test::Reply{"", tvo::test::Reply::Then::Hold}}, 443);
  const CheckRun run = check();
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.seconds, 60.0);
  EXPECT_EQ(run.err,
            std::vector<std::string>{kCollectorFailed + "read response head: no answer within the time limit of 30 s"});
  EXPECT_EQ(collector.requests().size(), 1u);
}

}  // namespace
