// A scheduled job: its six clock fields, when a tick matches them, and what one run does with a fault.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "core/ticker.h"

namespace tvo::core {

using JobFunction = std::function<void()>;

// A job's clock schedule, one entry per ClockField; -1 means any value.
using ClockFields = std::array<std::int64_t, 6>;
inline constexpr ClockFields kAnyTime{-1, -1, -1, -1, -1, -1};

// The settings of one entry of a job table; an absent field is left at any value.
struct ClockSettings {
  std::optional<std::int64_t> second{}, minute{}, hour{}, day{}, weekday{}, month{};
};

// Whether a tick that has been delivered finds its job's time: reads the wall clock, field by
// field in ClockField order, stopping at the first mismatch; each compared field gets a reading
// of its own (less the time since the tick fell due, when it was slept for), a -1 field none.
bool deliveredTickMatches(const ClockFields& fields, Clock& clock, const Tick& tick);

// Whether one given wall-clock instant finds the job's time, all fields from that instant and no
// reading of the clock: the ticker's prediction for a tick still to come.
bool instantMatches(const ClockFields& fields, Clock& clock, std::int64_t wallNanos);

// One run: a fault escaping the first call is caught, and after 5 seconds the job is called
// once more; a fault escaping that second call ends the process with status 2.
// The wait before the second call fails only when the clock cannot sleep.
Status runJob(const JobFunction& job, Clock& clock);

// The body of a job's tick task; it returns only with the clock's error (or when a test clock
// throws).
Error tickLoop(const ClockFields& fields, Ticker& ticker, const JobFunction& job, Clock& clock);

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

  const std::string& identifier() const { return identifier_; }
  const ClockFields& fields() const { return fields_; }

 private:
  ScheduledJob& setField(ClockField field, std::int64_t value);

  std::string identifier_;
  Clock& clock_;
  ClockFields fields_ = kAnyTime;
  JobFunction job_;
  std::unique_ptr<Ticker> ticker_;
};

}  // namespace tvo::core
