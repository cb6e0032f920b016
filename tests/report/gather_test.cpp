// Gathering against a real mariadbd; every test runs in its own namespace (netns-run), where the
// throwaway server owns 127.0.0.1:3306.
#include "report/gather.h"

#include <sched.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "db/password.h"
#include "support/mariadb.h"
#include "support/process.h"

namespace tvo::report {
namespace {

constexpr const char* kPassword = "Pw4TestOnly77";

// A panel database with its tables, and the agent's password setting pointing at it.
test::MariaDb startPanel() {
  ::setenv(db::kPasswordVariable, kPassword, 1);
  if (!db::loadDatabasePassword().ok()) throw std::runtime_error("password setting not loaded");
  return test::MariaDb(kPassword);
}

std::string gathered() {
  core::Result<std::string> json = gatherReport();
  if (!json) throw std::runtime_error(json.error().text);
  return std::move(json).value();
}

// What only the host decides; the rest of each report is checked to the byte.
std::string hostPart(const std::string& json) {
  const std::size_t begin = json.find(",\"cpu\":");
  const std::size_t end = json.find(",\"architecture\":");
  return json.substr(begin, end - begin);
}

std::string cpuKey() {
  cpu_set_t set;
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return ",\"cpu\":" + std::to_string(CPU_COUNT(&set)) + ",";
}

TEST(Gather, EmptyPanelGivesEmptyListsAndTexts) {
  const test::MariaDb panel = startPanel();
  const std::string json = gathered();
  const std::string host = hostPart(json);
  EXPECT_EQ(json, R"({"server":{"uid":"","cloud":"")" + host +
                      R"(,"architecture":"amd64"},"tarvisto":{"version":"","edition":"","domains":[],"users":[]}})");
  EXPECT_EQ(host.rfind(cpuKey(), 0), 0u) << host;
}

TEST(Gather, RowsComeBackInTheReport) {
  const test::MariaDb panel = startPanel();
  panel.query(
      "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
      "('2021-01-02 03:04:05', 'a.example', '8.1', 'wordpress'), "
      "('2022-02-03 04:05:06', 'caf\xc3\xa9<&>.example', '', '\"q\"\\\\');"
      "INSERT INTO user (created_at, user_name, first_name, last_name, email) VALUES "
      "('2020-12-31 23:59:59', 'ann', 'Ann', 'Lee', 'ann@a.example');"
      // server_uid is missing; a value may be empty.
      "INSERT INTO config (name, value) VALUES ('cloud', 'hetzner'), ('version', '2.4.1'), "
      "('edition', ''), ('other', 'x');");
  const std::string json = gathered();
  EXPECT_EQ(json, R"({"server":{"uid":"","cloud":"hetzner")" + hostPart(json) +
                      R"(,"architecture":"amd64"},"tarvisto":{"version":"2.4.1","edition":"",)"
                      R"("domains":[{"createdAt":"2021-01-02 03:04:05","domainName":"a.example",)"
                      R"("phpVersion":"8.1","application":"wordpress"},{"createdAt":"2022-02-03 04:05:06",)"
                      "\"domainName\":\"caf\xc3\xa9\\u003c\\u0026\\u003e.example\",\"phpVersion\":\"\","
                      R"("application":"\"q\"\\"}],"users":[{"createdAt":"2020-12-31 23:59:59",)"
                      R"("userName":"ann","firstName":"Ann","lastName":"Lee","email":"ann@a.example"}]}})");
}

TEST(Gather, FailuresEndTheReport) {
  const struct {
    const char* name;
    const char* setup;
    const char* error;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      {"NULL php_version",
       "ALTER TABLE domain MODIFY php_version VARCHAR(16) NULL;"
       "INSERT INTO domain (domain_name, php_version, application) VALUES ('a', '8.1', 'x'), ('b', NULL, 'x')",
       R"(sql: Scan error on column index 2, name "php_version": converting NULL to string is unsupported)"},
      {"NULL last_name",
       "ALTER TABLE user MODIFY last_name VARCHAR(128) NULL;"
       "INSERT INTO user (user_name, first_name, last_name, email) VALUES ('u', 'F', NULL, 'e')",
       R"(sql: Scan error on column index 3, name "last_name": converting NULL to string is unsupported)"},
      {"NULL configuration value",
       "ALTER TABLE config MODIFY value TEXT NULL; INSERT INTO config (name, value) VALUES ('version', NULL)",
       R"(sql: Scan error on column index 0, name "value": converting NULL to string is unsupported)"},
      {"missing table", "DROP TABLE user", "Error 1146: "},
      // The view delivers its first row, then the server fails the statement: a report cut
      // short there must not be sent as if it were whole.
      {"failure while fetching rows",
       "RENAME TABLE domain TO domain_rows;"
       "CREATE FUNCTION checked(v VARCHAR(16)) RETURNS VARCHAR(16) DETERMINISTIC BEGIN "
       "  IF v = 'boom' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row failed'; END IF; RETURN v; END;"
       "CREATE VIEW domain AS SELECT created_at, domain_name, checked(php_version) AS php_version, "
       "application FROM domain_rows;"
       "INSERT INTO domain_rows (domain_name, php_version, application) VALUES ('a', '8.1', ''), ('b', 'boom', '')",
       "Error 1644: row failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::MariaDb panel = startPanel();
    panel.query(c.setup);
    core::Result<std::string> json = gatherReport();
    ASSERT_FALSE(json.ok()) << *json;
    const std::string expected = c.error;
    if (expected.ends_with(": ")) {
      EXPECT_EQ(json.error().text.rfind(expected, 0), 0u) << json.error().text;
    } else {
      EXPECT_EQ(json.error().text, expected);
    }
  }
}

}  // namespace
}  // namespace tvo::report
