// Simultaneous first logins with a method whose client plugin is loaded from disk (MariaDB's ed25519).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/mariadb.h"
#include "support/process.h"

namespace tvo::db {
namespace {

constexpr const char* kPassword = "Pw4TestOnly77";
// Where scripts/install-deps.sh puts the server plugin, taken from Debian's full server package.
constexpr const char* kServerPluginDir = "/usr/local/lib/tvo-agent-tests";

// Each round is a fresh process, since the plugin is loaded from disk once per process; its
// threads log in at the same instant, as the four checks do at second 0.
TEST(LoginRace, SimultaneousFirstEd25519LoginsAllSucceed) {
  if (::access((std::string(kServerPluginDir) + "/auth_ed25519.so").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "the server plugin auth_ed25519.so is missing: run scripts/install-deps.sh test";
  }
  test::MariaDb db(kPassword, {std::string("--plugin-dir=") + kServerPluginDir, "--plugin-load-add=auth_ed25519"});
  db.query(std::string("ALTER USER 'tarvisto'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('") + kPassword + "')");
  test::TempDir scratch;
  constexpr int kRounds = 25;
  for (const char* threads : {"4", "8"}) {
    for (int round = 0; round < kRounds; ++round) {
      test::ProcessSetup burst;
      burst.argv = {TVO_LOGIN_BURST_PATH, threads};
      burst.extraEnv = {std::string("TVO_DB_PASSWORD=") + kPassword};
      burst.stderrPath = scratch / "burst.err";
      ASSERT_EQ(test::runToEnd(burst), 0) << threads << " threads, round " << round << ":\n"
                                          << test::readFile(burst.stderrPath);
    }
  }
}

}  // namespace
}  // namespace tvo::db
