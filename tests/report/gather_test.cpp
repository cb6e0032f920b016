// Gathering against a real mariadbd; every test runs in its own namespace (netns-run), where the
// throwaway server owns 127.0.0.1:3306.
#include "report/gather.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/statfs.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

// Debian's name of the processor this test program was compiled for, from the compiler's own
// predefined macros rather than from the build's configuration, which the report relies on.
constexpr std::string_view compiledArchitecture() {
#if defined(__x86_64__) && !defined(__ILP32__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
  return "armhf";
#elif defined(__arm__)
  return "armel";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64el";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "no Debian architecture name known for this processor"
#endif
}

// The architecture part of the report for the processor the test runs on.
std::string architectureKey() { return R"(,"architecture":")" + std::string(compiledArchitecture()) + R"(")"; }

// The number after "key": in the JSON text.
std::int64_t numberAt(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json);
  return std::stoll(json.substr(at + key.size() + 3));
}

// MemTotal of /proc/meminfo, in kB, as the test reads it.
std::int64_t memTotalKiB() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::int64_t value = 0;
  std::string unit;
  while (meminfo >> name >> value >> unit)
    if (name == "MemTotal:") return value;
  throw std::runtime_error("no MemTotal in /proc/meminfo");
}

// The size of the file system that holds the path, 0 when it cannot be read.
std::uint64_t fileSystemBytes(const char* path) {
  struct statfs facts = {};
  if (::statfs(path, &facts) != 0) return 0;
  return static_cast<std::uint64_t>(facts.f_blocks) * static_cast<std::uint64_t>(facts.f_bsize);
}

std::string cpuKey() {
  cpu_set_t set;
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return ",\"cpu\":" + std::to_string(CPU_COUNT(&set)) + ",";
}

// The host facts as the report must write them, worked out here from the kernel: the CPUs this
// process may run on, MemTotal in whole MiB, and "/" and "/home" (once when of equal size) in
// whole GiB.
std::string hostPart() {
  const std::uint64_t root = fileSystemBytes("/");
  const std::uint64_t home = fileSystemBytes("/home");
  const std::uint64_t diskGiB = (root == home ? root : root + home) >> 30;
  return cpuKey() + "\"memory\":" + std::to_string(memTotalKiB() / 1024) + ",\"disk\":" + std::to_string(diskGiB);
}

TEST(Gather, EmptyPanelGivesEmptyListsAndTexts) {
  const test::MariaDb panel = startPanel();
  EXPECT_EQ(gathered(), R"({"server":{"uid":"","cloud":"")" + hostPart() + architectureKey() +
                            R"(},"tarvisto":{"version":"","edition":"","domains":[],"users":[]}})");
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
  EXPECT_EQ(json, R"({"server":{"uid":"","cloud":"hetzner")" + hostPart() + architectureKey() +
                      R"(},"tarvisto":{"version":"2.4.1","edition":"",)"
                      R"("domains":[{"createdAt":"2021-01-02 03:04:05","domainName":"a.example",)"
                      R"("phpVersion":"8.1","application":"wordpress"},{"createdAt":"2022-02-03 04:05:06",)"
                      "\"domainName\":\"caf\xc3\xa9\\u003c\\u0026\\u003e.example\",\"phpVersion\":\"\","
                      R"("application":"\"q\"\\"}],"users":[{"createdAt":"2020-12-31 23:59:59",)"
                      R"("userName":"ann","firstName":"Ann","lastName":"Lee","email":"ann@a.example"}]}})");
}

// Read here from the kernel, not from the report's own readers, so that a slip in wiring them
// (a used size for the total, "/" twice) shows. Sizes may move a little while the test runs.
TEST(Gather, HostFactsMatchWhatTheKernelSays) {
  const test::MariaDb panel = startPanel();
  const std::string json = gathered();
  EXPECT_NEAR(numberAt(json, "memory"), memTotalKiB() / 1024, 1);
  const std::uint64_t root = fileSystemBytes("/");
  const std::uint64_t home = fileSystemBytes("/home");
  const std::uint64_t bytes = root == home ? root : root + home;
  EXPECT_NEAR(numberAt(json, "disk"), static_cast<std::int64_t>(bytes >> 30), 1);
  EXPECT_GT(numberAt(json, "disk"), 0);
  EXPECT_NE(json.find(architectureKey() + "}"), std::string::npos) << json;
}

// Of several rows for one name, the one the server gives first counts, asked the same way.
TEST(Gather, TheFirstOfSeveralConfigRowsCounts) {
  const test::MariaDb panel = startPanel();
  panel.query(
      "INSERT INTO config (id, name, value) VALUES (7, 'cloud', 'later'), (3, 'cloud', 'first'), "
      "(5, 'cloud', 'middle'), (9, 'version', '2'), (4, 'version', '1')");
  const test::Rows cloud = panel.query("SELECT value FROM config WHERE name = 'cloud' LIMIT 1");
  const test::Rows version = panel.query("SELECT value FROM config WHERE name = 'version' LIMIT 1");
  ASSERT_EQ(cloud.size(), 1u);
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(cloud[0][0], "first");
  const std::string json = gathered();
  EXPECT_NE(json.find(R"("cloud":")" + cloud[0][0].value_or("") + "\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("version":")" + version[0][0].value_or("") + "\""), std::string::npos) << json;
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
