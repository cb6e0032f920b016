// A scheduled job: its six clock fields, the tick task that runs it, and what one run does with a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "core/schedule.h"
#include "core/ticker.h"

namespace tvo::core {

using JobFunction = std::function<void()>;

// The settings of one entry of a job table; an absent field is left at any value.
struct ClockSettings {
  std::optional<std::int64_t> second{}, minute{}, hour{}, day{}, weekday{}, month{};
};

// One run: a fault escaping the first call is caught, and after 5 seconds the job is called
// once more; a fault escaping that second call ends the process with status 2.
// The wait before the second call fails only when the clock cannot sleep.
Status runJob(const JobFunction& job, Clock& clock);

// The body of a job's tick task: each tick the ticker delivers is run if the schedule matches it.
// It returns only with the clock's error (or when a test clock throws).
Error tickLoop(const Schedule& schedule, Ticker& ticker, const JobFunction& job, Clock& clock);

class ScheduledJob {
 public:
  ScheduledJob(std::string identifier, Clock& clock);
  ScheduledJob(const ScheduledJob&) = delete;
  ScheduledJob& operator=(const ScheduledJob&) = delete;

  // Each setter checks its range and throws std::out_of_range with the field's message.
  ScheduledJob& Second(std::int64_t value);
  ScheduledJob& Minute(std::int64_t value);
  ScheduledJob& Hour(std::int64_t value);
  ScheduledJob& Day(std::int64_t value);
  ScheduledJob& Weekday(std::int64_t value);
  ScheduledJob& Month(std::int64_t value);
  // Calls the setters of the fields present, in ClockField order.
  ScheduledJob& set(const ClockSettings& settings);

  // Starts the job's tick task, which runs for the life of the process. Call once, after the
  // setters.
  void start(JobFunction job);

  // Read by the tests only; the agent never reads them back.
  const std::string& identifier() const { return identifier_; }
  const ClockFields& fields() const { return fields_; }

 private:
  ScheduledJob& setField(ClockField field, std::int64_t value);

  std::string identifier_;
  Clock& clock_;
  ClockFields fields_ = kAnyTime;
  JobFunction job_;
  std::optional<Schedule> schedule_;
  std::optional<Ticker> ticker_;
};

}  // namespace tvo::core
