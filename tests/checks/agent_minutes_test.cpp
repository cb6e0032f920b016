// The agent binary against a real mariadbd for three minutes, started just before a whole
// second, where a wake-up a little late used to carry a tick into second 0 and run the checks
// twice: every minute gets one run of each check, its rows stamped with that minute.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "checks/sample_timestamp.h"
#include "health/client.h"
#include "support/agent.h"
#include "support/mariadb.h"
#include "support/namespaces.h"
#include "support/zone.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Minutes4Agent";

TEST(AgentMinutes, OneRunOfEachCheckPerMinuteWhenTicksFallJustBeforeASecond) {
  ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces;
  MariaDb db(kPassword);

  // The agent lays its ticks when it registers its jobs, right before its health port opens, so
  // the port's first answer shows where they fell. Start-up takes a while that varies (more under
  // a sanitizer on a loaded machine), and ticks that fell after the whole second would be the
  // on-time case: the agent is started again, earlier by the start-up time it took, until its
  // ticks fall within the last 100 ms before a whole second W. Local second 0 is two seconds
  // after W, at a UTC second that keeps each run's rows (the CPU row a second and a bit later)
  // in one UTC minute.
  std::optional<AgentRun> agent;
  std::time_t secondZero = 0;
  std::chrono::system_clock::duration startUp = 0ms;
  int attempt = 0;
  for (; attempt < 10 && !agent; ++attempt) {
    std::time_t wholeSecond = std::time(nullptr) + 1;
    while (std::chrono::system_clock::from_time_t(wholeSecond) - 25ms - startUp <= std::chrono::system_clock::now() ||
           (wholeSecond + 2) % 60 > 56)
      ++wholeSecond;
    const auto whole = std::chrono::system_clock::from_time_t(wholeSecond);
    std::this_thread::sleep_until(whole - 25ms - startUp);
    const auto started = std::chrono::system_clock::now();
    agent.emplace(AgentSetup{.env = {std::string("TVO_DB_PASSWORD=") + kPassword},
                             .zone = zoneWithSecondZeroAt(wholeSecond + 2)});
    ASSERT_TRUE(waitForPort()) << agent->log() << agent->err();
    const auto ticks = std::chrono::system_clock::now();
    startUp = ticks - started;
    secondZero = wholeSecond + 2;
    if (ticks < whole - 100ms || ticks >= whole) agent.reset();
  }
  ASSERT_TRUE(agent) << "the agent's ticks never fell just before a whole second";
  std::printf("agent started %d times, the last start-up taking %lld ms\n", attempt,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(startUp).count()));

  // Three runs, the last one's CPU row included, and well before a fourth.
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(secondZero + 2 * 60 + 4));
  ASSERT_TRUE(agent->running()) << agent->log() << agent->err();

  struct Table {
    const char* name;
    const char* rowsPerMinute;
  };
  for (const Table& table : {Table{"server_cpu", "1"}, Table{"server_memory", "1"}, Table{"server_load_average", "3"},
                             Table{"server_disk_usage", "2"}}) {
    SCOPED_TRACE(table.name);
    Rows expected;
    for (int minute = 0; minute < 3; ++minute) {
      expected.push_back({checks::formatSampleTimestamp(secondZero + 60 * minute), table.rowsPerMinute});
    }
    EXPECT_EQ(db.query(std::string("SELECT created_at, COUNT(*) FROM ") + table.name +
                       " GROUP BY created_at ORDER BY created_at"),
              expected);
  }
  EXPECT_EQ(agent->log(), "");
}

}  // namespace
}  // namespace tvo::test
