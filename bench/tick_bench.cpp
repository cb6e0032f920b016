// What one tick of a job costs on the real clocks, beside a bare clock read as the baseline:
// the agent wakes five tasks a second for the whole day, so this is its idle CPU.
#include <benchmark/benchmark.h>
#include <time.h>

#include <ctime>

#include "core/clock.h"
#include "core/schedule.h"

namespace {

using tvo::core::ClockFields;
using tvo::core::Schedule;
using tvo::core::systemClock;
using tvo::core::Tick;

void BM_BareClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(systemClock().monotonicNanos());
}
BENCHMARK(BM_BareClockRead);

// The checks' schedule: one wall-clock field compared, 59 ticks in 60.
void BM_MatchEveryMinute(benchmark::State& state) {
  const Schedule schedule({0, -1, -1, -1, -1, -1}, systemClock());
  for (auto _ : state) benchmark::DoNotOptimize(schedule.matches(Tick{}));
}
BENCHMARK(BM_MatchEveryMinute);

// The worst case: all six fields compared, each with its own reading.
void BM_MatchAllFields(benchmark::State& state) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // A schedule that matches today on every field but the second, read last in this order.
  const ClockFields fields{-1, local.tm_min, local.tm_hour, local.tm_mday, local.tm_wday, local.tm_mon + 1};
  const Schedule schedule(fields, systemClock());
  for (auto _ : state) benchmark::DoNotOptimize(schedule.matches(Tick{}));
}
BENCHMARK(BM_MatchAllFields);

}  // namespace
