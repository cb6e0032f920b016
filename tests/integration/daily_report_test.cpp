// The daily report through the real agent binary and its schedule: local 08:08:00 is put a few
// seconds ahead with a time zone offset in seconds, the agent draws its real pause and posts to
// a TLS collector that the default collector name reaches through this namespace's hosts file.
// Each test waits out the pause (up to ten minutes), so each runs alone in its own namespace and
// ctest -j runs them side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/agent.h"
#include "support/mariadb.h"
#include "support/namespaces.h"
#include "support/process.h"
#include "support/test_ca.h"
#include "support/tls_collector.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;
using SystemTime = std::chrono::system_clock::time_point;

constexpr const char* kPassword = "Daily4Report7";
constexpr const char* kCollectorHost = "collector.tarvisto.example";
constexpr int kReportSecondOfDay = 8 * 3600 + 8 * 60;
// The pause is drawn from [3, 600) s; the rest covers start-up, gathering and the TLS exchange.
constexpr auto kPauseWait = 660s;

// Panel rows whose texts need every kind of JSON and form escaping: markup characters, quotes,
// a backslash, blanks, a tab, a line feed, "+" and "%", two-, three- and four-byte UTF-8, and a
// line separator.
constexpr const char* kPanelRows =
    "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
    "('2021-01-02 03:04:05', 'caf\xC3\xA9.example', '8.1', 'word<press> & \"co\"'),"
    "('2022-12-31 23:59:59', 'b.example', '7.4', 'it''s a\\\\b\\tc\\nd');"
    "INSERT INTO user (created_at, user_name, first_name, last_name, email) VALUES "
    "('2020-06-07 08:09:10', 'jos\xC3\xA9', 'Jos\xC3\xA9', 'M\xC3\xBCller \xE2\x80\xA8 \xF0\x9F\x98\x80', "
    "'a+b%c@example.com'),"
    "('2020-06-07 08:09:11', 'ann', 'Ann', 'O''Neil', 'ann@example.com'),"
    "('2020-06-07 08:09:12', 'bob', '', '', 'bob@example.com');"
    "INSERT INTO config (name, value) VALUES "
    "('server_uid', 'uid-<1>&\"2\"'), ('cloud', 'caf\xC3\xA9 cloud'), ('version', '3.2.1'), "
    "('edition', 'Pro & Co')";

// Form encoding of a text, written here from the collector's point of view.
std::string formEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct RequestHead {
  std::string requestLine;
  std::multimap<std::string, std::string> headers;
};

RequestHead parseHead(const std::string& head) {
  RequestHead parsed;
  std::size_t end = head.find("\r\n");
  parsed.requestLine = head.substr(0, end);
  for (std::size_t at = end + 2; at < head.size();) {
    std::size_t next = head.find("\r\n", at);
    if (next == std::string::npos || next == at) break;
    std::string line = head.substr(at, next - at);
    std::size_t colon = line.find(':');
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    parsed.headers.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    at = next + 2;
  }
  return parsed;
}

// A mariadbd with the panel rows, a collector on port 443 of this namespace under the default
// collector name, and the agent started so that local 08:08:00 comes a few seconds later.
class DailyReport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces;
    ASSERT_TRUE(mountHosts(dir / "hosts", loopbackHosts(kCollectorHost)));
    writeFile(dir / "ca.pem", ca.certPem());
    db.emplace(kPassword);
    db->query(kPanelRows);
  }

  void startCollector(const TlsIdentity& identity) {
    collector.emplace(identity, std::vector{respond(200, "thanks")}, 443);
  }

  // Starts the agent just after a whole second, so that its once-a-second ticks come early in
  // each second and the daily job starts within a fraction of a second of 08:08:00.
  void startAgent() {
    auto now = std::chrono::system_clock::now();
    auto wholeSecond = std::chrono::time_point_cast<std::chrono::seconds>(now) + 1s;
    std::this_thread::sleep_until(wholeSecond + 30ms);
    reportAt = wholeSecond + 5s;
    agent.emplace(AgentSetup{.args = {"--verbose"},
                             .env = {std::string("TVO_DB_PASSWORD=") + kPassword, "SSL_CERT_FILE=" + (dir / "ca.pem")},
                             .zone = zoneReading(std::chrono::system_clock::to_time_t(reportAt), kReportSecondOfDay)});
  }

  // The JSON text that tvo-report prints against the same database.
  std::string reportJson() {
    AgentRun report({.binary = Binary::Report, .env = {std::string("TVO_DB_PASSWORD=") + kPassword}});
    EXPECT_EQ(report.exitStatus(), 0) << report.err();
    return report.out();
  }

  std::string log() const { return agent->log(); }

  TempDir dir;
  TestCa ca;
  std::optional<MariaDb> db;
  std::optional<TlsCollector> collector;
  std::optional<AgentRun> agent;
  SystemTime reportAt;  // the moment local time reads 08:08:00
};

TEST_F(DailyReport, PostsWhatTvoReportShowsOnceAfterThePauseAndKeepsRunning) {
  startCollector(ca.issue());
  startAgent();

  std::optional<SystemTime> arrived;
  const auto deadline = std::chrono::steady_clock::now() + kPauseWait;
  while (std::chrono::steady_clock::now() < deadline && agent->running()) {
    if (!collector->requests().empty()) {
      arrived = std::chrono::system_clock::now();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(arrived) << "no request; agent log:\n" << log() << agent->err();

  // The job starts early in the second of 08:08:00 (startAgent), so a request that follows a
  // pause of 599 s still arrives before 600 s have passed.
  const double afterReportTime = std::chrono::duration<double>(*arrived - reportAt).count();
  EXPECT_GE(afterReportTime, 3.0);
  EXPECT_LT(afterReportTime, 600.0);

  // Time to read the answer and to send anything more it would send.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(agent->running());
  const std::vector<Received> requests = collector->requests();
  ASSERT_EQ(requests.size(), 1u);

  const RequestHead head = parseHead(requests[0].head);
  EXPECT_EQ(head.requestLine, "POST / HTTP/1.1");
  const std::string body = requests[0].body;
  const std::multimap<std::string, std::string> expectedHeaders = {
      {"Host", kCollectorHost},
      {"User-Agent", "Tarvisto"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-Length", std::to_string(body.size())},
      {"Connection", "close"},
      {"Accept-Encoding", "gzip"},
  };
  EXPECT_EQ(head.headers, expectedHeaders) << requests[0].head;

  const std::string json = reportJson();
  EXPECT_EQ(body, "payload=" + formEncoded(json));
  // Independent of tvo-report: the panel's bytes arrive unconverted and escaped for JSON.
  for (const char* part :
       {"caf%C3%A9.example", "word%5Cu003cpress%5Cu003e+%5Cu0026+%5C%22co%5C%22", "it%27s+a%5C%5Cb%5Ctc%5Cnd",
        "M%C3%BCller+%5Cu2028+%F0%9F%98%80", "a%2Bb%25c%40example.com", "%22architecture%22%3A%22amd64%22"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << "\nin: " << body;
  }

  // The minute checks ran at every second 0 from 08:08:00 on, the pause notwithstanding.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - reportAt);
  const long cpuRows = std::stol(*db->query("SELECT COUNT(*) FROM server_cpu")[0][0]);
  EXPECT_GE(cpuRows, (elapsed.count() - 3) / 60 + 1);
  EXPECT_LE(cpuRows, elapsed.count() / 60 + 1);

  const std::string agentLog = log();
  EXPECT_EQ(agentLog.find("[FATAL]"), std::string::npos) << agentLog;
  EXPECT_NE(agentLog.find(" - CPU Utilization: "), std::string::npos) << agentLog;
  EXPECT_EQ(agent->err(), "");
}

TEST_F(DailyReport, CertificateForAnotherHostEndsTheAgentWithoutSending) {
  startCollector(ca.issue({"other.tarvisto.example"}));
  startAgent();

  ASSERT_EQ(agent->waitFor(kPauseWait), 1) << log();
  const double afterReportTime = std::chrono::duration<double>(std::chrono::system_clock::now() - reportAt).count();
  EXPECT_GE(afterReportTime, 3.0);

  EXPECT_TRUE(collector->requests().empty());
  const std::string agentLog = log();
  const std::size_t fatal = agentLog.find("[FATAL]: ");
  ASSERT_NE(fatal, std::string::npos) << agentLog;
  const std::size_t message = agentLog.find(" - ", fatal) + 3;
  const std::string prefix = std::string("Post https://") + kCollectorHost + "/: ";
  EXPECT_EQ(agentLog.compare(message, prefix.size(), prefix), 0) << agentLog;
  EXPECT_EQ(agent->out(), agentLog);
  EXPECT_EQ(agent->err(), "");
}

}  // namespace
}  // namespace tvo::test
