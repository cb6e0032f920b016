// The agent binary against a real mariadbd for three minutes, started just before a whole
// second, where a wake-up a little late used to carry a tick into second 0 and run the checks
// twice: every minute gets one run of each check, its rows stamped with that minute.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "checks/sample_timestamp.h"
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

  // Local second 0 two seconds after a whole second W, at a UTC second that keeps each run's
  // rows (the CPU row a second and a bit later) in one UTC minute.
  std::time_t wholeSecond = std::time(nullptr) + 1;
  while ((wholeSecond + 2) % 60 > 56) ++wholeSecond;
  const std::time_t secondZero = wholeSecond + 2;
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(wholeSecond) - 25ms);

  AgentRun agent({.env = {std::string("TVO_DB_PASSWORD=") + kPassword}, .zone = zoneWithSecondZeroAt(secondZero)});

  // Three runs, the last one's CPU row included, and well before a fourth.
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(secondZero + 2 * 60 + 4));
  ASSERT_TRUE(agent.running()) << agent.log() << agent.err();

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
  EXPECT_EQ(agent.log(), "");
}

}  // namespace
}  // namespace tvo::test
