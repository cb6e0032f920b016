// The schedule on a simulated clock: field ranges, tick matching, late ticks, clock steps and retries.
#include "core/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/job.h"
#include "core/panic.h"
#include "core/registry.h"
#include "core/ticker.h"

namespace tvo::core {
namespace {

constexpr std::int64_t kSecond = kNanosPerSecond;
constexpr std::int64_t kTenth = kNanosPerSecond / 10;
constexpr std::int64_t kMilli = kNanosPerSecond / 1000;

// Thrown by the fake clock once its time is up: it ends a tick loop that never returns.
struct TimeIsUp {};

// How late a sleep that ended on time is handled: given the length of the sleep and the wall
// time of its deadline.
using Lateness = std::function<std::int64_t(std::int64_t slept, std::int64_t dueWall)>;

// Simulated time: a monotonic clock that sleeps without waiting, and a wall clock (in UTC,
// standing in for local time) that moves with it.
class FakeClock final : public Clock {
 public:
  // wall: "YYYY-MM-DD HH:MM:SS" plus a fraction of a second in nanoseconds.
  FakeClock(const char* wall, std::int64_t fraction, std::int64_t limit = INT64_MAX, Lateness lateness = {})
      : limit_(limit), lateness_(std::move(lateness)) {
    std::tm parts{};
    ::strptime(wall, "%Y-%m-%d %H:%M:%S", &parts);
    wallAtStart_ = static_cast<std::int64_t>(::timegm(&parts)) * kSecond + fraction;
  }

  std::int64_t monotonicNanos() override {
    if (now_ - kStart >= limit_) throw TimeIsUp{};
    return now_;
  }
  std::int64_t wallNanos() override {
    ++wallReadings;
    return wall();
  }
  Result<bool> sleepUntil(std::int64_t deadline) override {
    sleeps.push_back(deadline - now_);
    if (step_ && step_->at > now_ && step_->at <= deadline) {
      now_ = step_->at;
      wallAtStart_ += step_->by;
      step_.reset();
      return false;
    }
    if (deadline > now_) {
      const std::int64_t late = lateness_ ? lateness_(deadline - now_, wallAtStart_ + (deadline - kStart)) : 0;
      now_ = deadline + late;
    }
    return true;
  }
  LocalFields localFieldsAt(std::int64_t wallNanos) override {
    std::time_t seconds = static_cast<std::time_t>(wallNanos / kSecond);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return {parts.tm_sec, parts.tm_min, parts.tm_hour, parts.tm_mday, parts.tm_wday, parts.tm_mon + 1};
  }

  // Sets the wall clock by the given amount once the elapsed time reaches a point.
  void setWallClockAt(std::int64_t elapsed, std::int64_t by) { step_ = Step{kStart + elapsed, by}; }
  void advance(std::int64_t nanos) { now_ += nanos; }
  std::int64_t elapsed() const { return now_ - kStart; }
  // The wall time now as "YYYY-MM-DD HH:MM:SS.mmm".
  std::string wallText() const {
    std::time_t seconds = static_cast<std::time_t>(wall() / kSecond);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(wall() % kSecond / kMilli));
    return text;
  }

  std::vector<std::int64_t> sleeps;
  int wallReadings = 0;

 private:
  struct Step {
    std::int64_t at;
    std::int64_t by;
  };
  static constexpr std::int64_t kStart = 1000 * kSecond;
  std::int64_t wall() const { return wallAtStart_ + (now_ - kStart); }

  std::int64_t now_ = kStart;
  std::int64_t wallAtStart_;
  std::int64_t limit_;
  Lateness lateness_;
  std::optional<Step> step_;
};

using F = ClockField;

TEST(Schedule, MatchingReadsOnlyTheFieldsItCompares) {
  struct Case {
    const char* wall;
    ClockFields fields;
    bool match;
    int readings;  // one for each field compared
  };
  const std::vector<Case> cases = {
      {"2024-01-01 08:08:00", kAnyTime, true, 0},
      {"2024-01-01 08:08:00", {0, 8, 8, -1, -1, -1}, true, 3},
      {"2024-01-01 08:07:00", {0, 8, 8, -1, -1, -1}, false, 2},
      {"2024-01-01 08:08:01", {0, 8, 8, -1, -1, -1}, false, 1},
      {"2024-01-01 20:08:00", {0, 8, 8, -1, -1, -1}, false, 3},
      {"2024-01-01 10:00:00", {-1, -1, -1, -1, 1, -1}, true, 1},  // a Monday
      {"2024-01-07 10:00:00", {-1, -1, -1, -1, 0, -1}, true, 1},  // Sunday is 0
      {"2024-01-31 10:00:00", {-1, -1, -1, 31, -1, 1}, true, 2},  // January is 1
      {"2024-12-31 10:00:00", {-1, -1, -1, 31, -1, 1}, false, 2},
      {"2024-01-31 10:00:00", {-1, -1, -1, 30, -1, 1}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wall);
    FakeClock clock(c.wall, 0);
    const Schedule schedule(c.fields, clock);
    EXPECT_EQ(schedule.matches(Tick{}), c.match);
    EXPECT_EQ(clock.wallReadings, c.readings);
    // The prediction agrees: a tick due now is worth waking for exactly when it matches.
    const std::int64_t now = clock.monotonicNanos();
    EXPECT_EQ(schedule.nextWorthWaking(now) == now, c.match);
  }
}

TEST(Schedule, SettersCheckTheirRange) {
  using Setter = ScheduledJob& (ScheduledJob::*)(std::int64_t);
  struct Case {
    Setter setter;
    ClockField field;
    std::int64_t min, max;
    const char* message;
  };
  const std::vector<Case> cases = {
      {&ScheduledJob::Second, F::Second, 0, 59, "argument 0 <= n <= 59 in Second method"},
      {&ScheduledJob::Minute, F::Minute, 0, 59, "argument 0 <= n <= 59 in Minute method"},
      {&ScheduledJob::Hour, F::Hour, 0, 23, "argument 0 <= n <= 23 in Hour method"},
      {&ScheduledJob::Day, F::Day, 1, 31, "argument 1 <= n <= 31 in Day method"},
      {&ScheduledJob::Weekday, F::Weekday, 0, 6, "argument 0 <= n <= 6 in Weekday method"},
      {&ScheduledJob::Month, F::Month, 1, 12, "argument 1 <= n <= 12 in Month method"},
  };
  FakeClock clock("2024-01-01 00:00:00", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScheduledJob job("id", clock);
    auto index = static_cast<std::size_t>(c.field);
    for (std::int64_t bad : {c.min - 1, c.max + 1, std::int64_t{-1}}) {
      try {
        (job.*c.setter)(bad);
        ADD_FAILURE() << "accepted " << bad;
      } catch (const std::out_of_range& fault) {
        EXPECT_STREQ(fault.what(), c.message);
      }
      EXPECT_EQ(job.fields()[index], -1);
    }
    EXPECT_EQ(&(job.*c.setter)(c.max), &job);
    EXPECT_EQ(job.fields()[index], c.max);
    (job.*c.setter)(c.min);
    EXPECT_EQ(job.fields()[index], c.min);
  }
}

TEST(Schedule, TableSettingsApplyInFieldOrder) {
  FakeClock clock("2024-01-01 00:00:00", 0);
  ScheduledJob job("id", clock);
  job.set({.second = 0, .minute = 8, .hour = 8});
  EXPECT_EQ(job.fields(), (ClockFields{0, 8, 8, -1, -1, -1}));
  // The first bad value stops the chain: Second is stored, Day never reached.
  ScheduledJob bad("id", clock);
  EXPECT_THROW(bad.set({.second = 5, .hour = 24, .day = 1}), std::out_of_range);
  EXPECT_EQ(bad.fields(), (ClockFields{5, -1, -1, -1, -1, -1}));
}

TEST(Schedule, RegistryLimits) {
  Result<std::unique_ptr<JobRegistry>> tooBig = JobRegistry::create(10'001);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().text, "job set size overlength");

  ASSERT_TRUE(JobRegistry::create(10'000));
  // The declared capacity is not a limit; 10,000 registrations are.
  Result<std::unique_ptr<JobRegistry>> registry = JobRegistry::create(1000);
  ASSERT_TRUE(registry);
  std::set<std::string> identifiers;
  for (int i = 0; i < 10'000; ++i) {
    ScheduledJob& job = (*registry)->every();
    EXPECT_EQ(job.fields(), kAnyTime);
    identifiers.insert(job.identifier());
  }
  EXPECT_EQ((*registry)->size(), 10'000u);
  EXPECT_EQ(identifiers.size(), 10'000u);
  try {
    (*registry)->every();
    ADD_FAILURE() << "10,001st job registered";
  } catch (const std::length_error& fault) {
    EXPECT_STREQ(fault.what(), "pending set is full");
  }
  EXPECT_EQ((*registry)->size(), 10'000u);
}

TEST(Schedule, IdentifierIsLowerCaseHexMd5) {
  std::string identifier = makeJobIdentifier();
  EXPECT_EQ(identifier.size(), 32u);
  EXPECT_EQ(identifier.find_first_not_of("0123456789abcdef"), std::string::npos) << identifier;
}

TEST(Schedule, TickerKeepsItsGridAndOneWaitingTick) {
  FakeClock clock("2024-01-01 00:00:00", 0);
  const Schedule anyTime(kAnyTime, clock);
  Ticker ticker(clock, anyTime);
  ASSERT_TRUE(ticker.wait().ok());
  ASSERT_TRUE(ticker.wait().ok());
  EXPECT_EQ(clock.elapsed(), 2 * kSecond);
  // A 3.5 s run: the tick that fell due during it is delivered at once, the others dropped.
  clock.advance(3 * kSecond + 5 * kTenth);
  clock.sleeps.clear();
  ASSERT_TRUE(ticker.wait().ok());
  EXPECT_EQ(clock.elapsed(), 5 * kSecond + 5 * kTenth);
  EXPECT_TRUE(clock.sleeps.empty());
  // Then the grid of whole seconds from the start continues.
  ASSERT_TRUE(ticker.wait().ok());
  EXPECT_EQ(clock.elapsed(), 6 * kSecond);
  // A run of exactly one grid interval still leaves one waiting tick.
  clock.advance(kSecond);
  ASSERT_TRUE(ticker.wait().ok());
  EXPECT_EQ(clock.elapsed(), 7 * kSecond);
  ASSERT_TRUE(ticker.wait().ok());
  EXPECT_EQ(clock.elapsed(), 8 * kSecond);
}

// A job run through the tick loop until the simulated time is up.
struct Simulation {
  const char* startWall;
  std::int64_t startFraction;
  std::int64_t limit;
  ClockFields fields;
  std::int64_t run = 0;
  int faultyCalls = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> wallClockSet{};  // when (elapsed) and by how much
  Lateness lateness{};
};

struct Outcome {
  std::vector<std::string> calls;  // the wall times at which the job function was called
  std::size_t sleeps = 0;
};

// Either ticker: one that wakes every second (for a schedule of any time), or one that sleeps
// through the ticks that the job's schedule says cannot match. Both must call the job at the same
// times.
Outcome simulate(const Simulation& simulation, bool wakeOnlyNearMatches) {
  FakeClock clock(simulation.startWall, simulation.startFraction, simulation.limit, simulation.lateness);
  if (simulation.wallClockSet) clock.setWallClockAt(simulation.wallClockSet->first, simulation.wallClockSet->second);
  const Schedule schedule(simulation.fields, clock);
  const Schedule everySecond(kAnyTime, clock);
  Ticker ticker(clock, wakeOnlyNearMatches ? schedule : everySecond);
  Outcome outcome;
  JobFunction job = [&] {
    outcome.calls.push_back(clock.wallText());
    clock.advance(simulation.run);
    if (static_cast<int>(outcome.calls.size()) <= simulation.faultyCalls) throw std::runtime_error("disk gone");
  };
  try {
    static_cast<void>(tickLoop(schedule, ticker, job, clock));
  } catch (const TimeIsUp&) {
  }
  outcome.sleeps = clock.sleeps.size();
  return outcome;
}

std::vector<std::string> callsEitherWay(const Simulation& simulation) {
  Outcome everySecond = simulate(simulation, false);
  Outcome nearMatches = simulate(simulation, true);
  EXPECT_EQ(nearMatches.calls, everySecond.calls);
  return everySecond.calls;
}

constexpr ClockFields kEveryMinute{0, -1, -1, -1, -1, -1};

TEST(Schedule, RunsOfAnEveryMinuteJob) {
  constexpr std::int64_t kLimit = 210 * kSecond;  // until 10:03:29.2
  struct Case {
    const char* name;
    std::int64_t run;
    int faultyCalls;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"short run",
       kTenth,
       0,
       {"2024-01-01 10:00:00.200", "2024-01-01 10:01:00.200", "2024-01-01 10:02:00.200", "2024-01-01 10:03:00.200"}},
      // The tick that waited during the run finds second 1.
      {"1.3 s run",
       13 * kTenth,
       0,
       {"2024-01-01 10:00:00.200", "2024-01-01 10:01:00.200", "2024-01-01 10:02:00.200", "2024-01-01 10:03:00.200"}},
      // 10:01:00 is missed; the waiting tick is handled at 10:01:01.2.
      {"61 s run", 61 * kSecond, 0, {"2024-01-01 10:00:00.200", "2024-01-01 10:02:00.200"}},
      // The run ends inside second 0, so the waiting tick runs the job again at once.
      {"60.5 s run",
       605 * kTenth,
       0,
       {"2024-01-01 10:00:00.200", "2024-01-01 10:01:00.700", "2024-01-01 10:03:00.200"}},
      // A fault: one more call 5 s later, then the regular schedule.
      {"fault",
       0,
       1,
       {"2024-01-01 10:00:00.200", "2024-01-01 10:00:05.200", "2024-01-01 10:01:00.200", "2024-01-01 10:02:00.200",
        "2024-01-01 10:03:00.200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callsEitherWay({"2024-01-01 09:59:59", 2 * kTenth, kLimit, kEveryMinute, c.run, c.faultyCalls}), c.calls);
  }
}

TEST(Schedule, WallClockSetWhileTheJobWaits) {
  // Started at 09:59:59.2; the clock is set when it shows 10:00:30.5.
  constexpr std::int64_t kAt = 313 * kTenth;
  constexpr std::int64_t kLimit = 150 * kSecond;
  struct Case {
    const char* name;
    std::int64_t by;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"back a minute: minute 10:00 runs twice",
       -60 * kSecond,
       {"2024-01-01 10:00:00.200", "2024-01-01 10:00:00.200", "2024-01-01 10:01:00.200"}},
      {"forward across second 0: minute 10:01 gets no run",
       60 * kSecond,
       {"2024-01-01 10:00:00.200", "2024-01-01 10:02:00.200", "2024-01-01 10:03:00.200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callsEitherWay({"2024-01-01 09:59:59", 2 * kTenth, kLimit, kEveryMinute, kTenth, 0, {{kAt, c.by}}}),
              c.calls);
  }
}

TEST(Schedule, TickerWakesOnlyForMatchingSeconds) {
  // Ticks at x.9: only the one inside second 0 is woken for; the other 59 of a minute are slept
  // through.
  const Simulation everyMinute{"2024-01-01 09:59:59", 9 * kTenth, 600 * kSecond, kEveryMinute, kTenth};
  EXPECT_EQ(simulate(everyMinute, false).sleeps, 600u);
  EXPECT_LE(simulate(everyMinute, true).sleeps, 10u + 1);
  // The daily job looks ahead a bounded span at a time.
  const Simulation daily{"2024-01-01 08:08:00", 5 * kTenth, 86'400 * kSecond, {0, 8, 8, -1, -1, -1}, kTenth};
  EXPECT_LE(simulate(daily, true).sleeps, 86'400u / 600 + 3);
}

TEST(Schedule, DailyJobStartedDuringItsSecondWaitsForTheNextDay) {
  std::vector<std::string> calls = callsEitherWay(
      {"2024-01-01 08:08:00", 5 * kTenth, 2 * 86'400 * kSecond + kSecond, {0, 8, 8, -1, -1, -1}, 4 * kSecond});
  EXPECT_EQ(calls, (std::vector<std::string>{"2024-01-02 08:08:00.500", "2024-01-03 08:08:00.500"}));
}

Lateness always(std::int64_t late) {
  return [late](std::int64_t, std::int64_t) { return late; };
}

// Late only when waking for a tick due in second 59, then on time for the one in second 0: what
// made the same minute run twice when ticks were matched on the clock as handled.
Lateness intoSecondZero(std::int64_t late) {
  return [late](std::int64_t, std::int64_t dueWall) { return dueWall / kSecond % 60 == 59 ? late : 0; };
}

// A poll time-out's slack: 0.1 % of the sleep, at most 100 ms.
Lateness pollSlack() {
  return [](std::int64_t slept, std::int64_t) { return std::min(slept / 1000, 100 * kMilli); };
}

// Ticks falling due just before each second and handled a little late: a tick is matched on
// the second it fell due in, so every minute gets exactly one run, however late the wake-up.
TEST(Schedule, TicksNearTheTurnOfASecondRunOncePerMinute) {
  struct Wake {
    const char* name;
    std::function<Lateness(std::int64_t)> lateness;
  };
  const std::vector<Wake> wakes = {
      {"always late", always},
      {"late into second 0", intoSecondZero},
      {"poll slack", [](std::int64_t) { return pollSlack(); }},
  };
  for (const Wake& wake : wakes) {
    for (std::int64_t before : {1, 5, 25, 59, 60}) {
      for (std::int64_t late : {0, 1, 5, 40, 59, 60}) {
        SCOPED_TRACE(testing::Message() << wake.name << ", due " << before << " ms before each second, " << late
                                        << " ms late");
        const Simulation simulation{
            "2024-01-01 09:59:58",       kSecond - before * kMilli, 180 * kSecond, kEveryMinute, 10 * kMilli, 0, {},
            wake.lateness(late * kMilli)};
        // The two tickers sleep for different lengths, so the slack differs: compare minutes.
        for (bool wakeOnlyNearMatches : {false, true}) {
          std::vector<std::string> minutes;
          for (const std::string& call : simulate(simulation, wakeOnlyNearMatches).calls) {
            minutes.push_back(call.substr(0, 16));
          }
          EXPECT_EQ(minutes, (std::vector<std::string>{"2024-01-01 10:00", "2024-01-01 10:01", "2024-01-01 10:02"}));
        }
      }
    }
  }
}

TEST(Schedule, LateTicksMatchTheSecondTheyFellDueIn) {
  struct Case {
    const char* name;
    const char* startWall;
    std::int64_t startFraction;
    std::int64_t run;
    Lateness lateness;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"due at 59.990 and 00.990, handled 40 ms late: the second runs",
       "2024-01-01 09:59:58",
       990 * kMilli,
       kTenth,
       always(40 * kMilli),
       {"2024-01-01 10:00:01.030"}},
      {"due at 00.995, handled at 01.001",
       "2024-01-01 09:59:58",
       995 * kMilli,
       kTenth,
       always(6 * kMilli),
       {"2024-01-01 10:00:01.001"}},
      {"due at 00.995, handled 5 ms after second 0",
       "2024-01-01 09:59:58",
       995 * kMilli,
       kTenth,
       always(5 * kMilli),
       {"2024-01-01 10:00:01.000"}},
      // The tick that waited during a 1.05 s run is handled at 10:00:01.25 and finds second 1.
      {"cpuCheck's waiting tick",
       "2024-01-01 09:59:58",
       2 * kTenth,
       105 * kTenth / 100,
       always(0),
       {"2024-01-01 10:00:00.200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Simulation simulation{c.startWall, c.startFraction, 10 * kSecond, kEveryMinute, c.run, 0, {}, c.lateness};
    EXPECT_EQ(callsEitherWay(simulation), c.calls);
  }
}

TEST(Schedule, RunJobWaitsFiveSecondsBeforeTheSecondCall) {
  FakeClock clock("2024-01-01 00:00:00", 0);
  std::vector<std::int64_t> callTimes;
  EXPECT_TRUE(runJob([&] { callTimes.push_back(clock.elapsed()); }, clock).ok());
  EXPECT_EQ(callTimes, std::vector<std::int64_t>{0});
  EXPECT_TRUE(clock.sleeps.empty());

  for (bool standardFault : {true, false}) {
    callTimes.clear();
    Status run = runJob(
        [&] {
          callTimes.push_back(clock.elapsed());
          if (callTimes.size() == 1) {
            if (standardFault) throw std::runtime_error("first call fails");
            throw 42;
          }
        },
        clock);
    EXPECT_TRUE(run.ok());
    ASSERT_EQ(callTimes.size(), 2u);
    EXPECT_EQ(callTimes[1] - callTimes[0], 5 * kSecond);
  }
}

TEST(ScheduleDeathTest, FaultInTheSecondCallEndsWithStatusTwo) {
  FakeClock clock("2024-01-01 00:00:00", 0);
  EXPECT_EXIT(static_cast<void>(runJob([] { throw std::runtime_error("disk gone"); }, clock)),
              testing::ExitedWithCode(2), "^panic: disk gone\n\ncall chain");
  EXPECT_EXIT(static_cast<void>(runJob([] { throw 42; }, clock)), testing::ExitedWithCode(2),
              "^panic: unknown fault\n");
}

TEST(ScheduleDeathTest, UncaughtFaultEndsWithStatusTwo) {
  FakeClock clock("2024-01-01 00:00:00", 0);
  ScheduledJob job("id", clock);
  // As a setter's fault escaping main would: through std::terminate, which must not abort.
  EXPECT_EXIT(
      {
        installFaultHandler();
        [&]() noexcept { job.Second(60); }();
      },
      testing::ExitedWithCode(2), "^panic: argument 0 <= n <= 59 in Second method\n");
  EXPECT_EXIT(
      {
        installFaultHandler();
        std::thread([] { throw std::runtime_error("escaped a task"); }).join();
      },
      testing::ExitedWithCode(2), "^panic: escaped a task\n");
}

}  // namespace
}  // namespace tvo::core
