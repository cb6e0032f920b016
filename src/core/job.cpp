// Runs a scheduled job: each tick that its schedule matches calls the job, and a fault is retried once.
#include "core/job.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/log.h"
#include "core/panic.h"

namespace tvo::core {
namespace {

struct FieldRange {
  std::int64_t min;
  std::int64_t max;
  std::string_view message;
};

// Indexed by the numeric value of ClockField, so the rows must stand in that enum's order, with
// Weekday before Month. Both bounds are inclusive.
constexpr std::array<FieldRange, 6> kRanges{{
    {0, 59, "argument 0 <= n <= 59 in Second method"},
    {0, 59, "argument 0 <= n <= 59 in Minute method"},
    {0, 23, "argument 0 <= n <= 23 in Hour method"},
    {1, 31, "argument 1 <= n <= 31 in Day method"},
    {0, 6, "argument 0 <= n <= 6 in Weekday method"},
    {1, 12, "argument 1 <= n <= 12 in Month method"},
}};

// In nanoseconds, because it is added to a monotonicNanos() reading.
constexpr std::int64_t kRetryDelay = 5 * kNanosPerSecond;

}  // namespace

Status runJob(const JobFunction& job, Clock& clock) {
  try {
    job();
    return {};
  } catch (...) {
  }
  // Fixed once, before the loop: a sleep that ends early goes back to waiting for the same moment,
  // so repeated wake-ups do not lengthen the delay.
  const std::int64_t retryAt = clock.monotonicNanos() + kRetryDelay;
  for (;;) {
    TVO_TRY_ASSIGN(const bool reached, clock.sleepUntil(retryAt));
    if (reached) break;
  }
  try {
    job();
  } catch (...) {
    // Called inside the handler, while the second fault is still the current exception for the
    // message to be taken from.
    panic(currentFaultMessage());
  }
  return {};
}

Error tickLoop(const Schedule& schedule, Ticker& ticker, const JobFunction& job, Clock& clock) {
  for (;;) {
    Result<Tick> tick = ticker.wait();
    if (!tick) return std::move(tick).error();
    if (!schedule.matches(*tick)) continue;
    // The job runs on this thread, so the ticker is not asked for another tick until the run, with
    // any retry wait, is over.
    if (Status run = runJob(job, clock); !run) return run.error();
  }
}

ScheduledJob::ScheduledJob(std::string identifier, Clock& clock) : identifier_(std::move(identifier)), clock_(clock) {}

// The check comes before the store, so a refused value leaves the field as it was: Hour(24)
// exceeds 23 and throws, and the earlier hour stays.
ScheduledJob& ScheduledJob::setField(ClockField field, std::int64_t value) {
  const FieldRange& range = kRanges[static_cast<std::size_t>(field)];
  if (value < range.min || value > range.max) throw std::out_of_range(std::string(range.message));
  fields_[static_cast<std::size_t>(field)] = value;
  return *this;
}

ScheduledJob& ScheduledJob::Second(std::int64_t value) { return setField(ClockField::Second, value); }
ScheduledJob& ScheduledJob::Minute(std::int64_t value) { return setField(ClockField::Minute, value); }
ScheduledJob& ScheduledJob::Hour(std::int64_t value) { return setField(ClockField::Hour, value); }
ScheduledJob& ScheduledJob::Day(std::int64_t value) { return setField(ClockField::Day, value); }
ScheduledJob& ScheduledJob::Weekday(std::int64_t value) { return setField(ClockField::Weekday, value); }
ScheduledJob& ScheduledJob::Month(std::int64_t value) { return setField(ClockField::Month, value); }

// Not all or nothing: with second 30 and minute 75, the second is stored, Minute throws, and the
// later fields are never reached.
ScheduledJob& ScheduledJob::set(const ClockSettings& settings) {
  if (settings.second) Second(*settings.second);
  if (settings.minute) Minute(*settings.minute);
  if (settings.hour) Hour(*settings.hour);
  if (settings.day) Day(*settings.day);
  if (settings.weekday) Weekday(*settings.weekday);
  if (settings.month) Month(*settings.month);
  return *this;
}

void ScheduledJob::start(JobFunction job) {
  // The task reads job_, schedule_ and ticker_ without a lock, so all three must be in place
  // before the thread starts.
  job_ = std::move(job);
  schedule_.emplace(fields_, clock_);
  // Built after schedule_, which it is given.
  ticker_.emplace(clock_, *schedule_);
  // The registry keeps the job, and with it what the task reads, for the life of the process.
  // A clock that cannot sleep would leave the job silently dead: it ends the agent instead.
  std::thread([this] { logFatal(tickLoop(*schedule_, *ticker_, job_, clock_)); }).detach();
}

}  // namespace tvo::core
