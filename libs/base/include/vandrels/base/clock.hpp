#pragma once
// The wall clock and the ids made from it. Everything that stamps a record reads the time
// through here, so a test can fix the clock (including at a time before 1970) and the id
// sequence, and see exact values.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vandrels::base {

struct ClockError {
  std::string message;  // "system clock before epoch: ..." or "system time overflow"
};

// The system clock, or the fixed time of the innermost live ScopedClockOverride.
std::chrono::system_clock::time_point wall_clock_now();

// Milliseconds since 1970-01-01T00:00:00Z, sub-milliseconds truncated. A time before the epoch
// is an error, not a negative number: every stored stamp is later than 1970.
std::expected<std::int64_t, ClockError> unix_millis_at(std::chrono::system_clock::time_point t);
// Whole-second time points (file times, parsed dates) can lie beyond the millisecond range.
std::expected<std::int64_t, ClockError> unix_millis_at(std::chrono::sys_seconds t);

std::expected<std::int64_t, ClockError> current_unix_millis();

// Fixes the process-wide clock for its lifetime; the previous state (the real clock or an outer
// override) comes back when it ends. Meant for tests; not for use while other threads read the
// clock and expect it to move.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(std::chrono::system_clock::time_point fixed);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

  void set(std::chrono::system_clock::time_point fixed);
  void advance(std::chrono::system_clock::duration by);

 private:
  std::optional<std::chrono::system_clock::time_point> previous_;
};

// "<prefix>-<unix millis>-<sequence>", the sequence counting from 1 across the whole process,
// so two ids made in the same millisecond still differ.
std::expected<std::string, ClockError> durable_id(std::string_view prefix);

// Makes the next durable id use `next` as its sequence number. For tests.
void reset_durable_id_sequence(std::uint64_t next = 1);

// "2026-12-15T19:20:00Z"; sub-seconds are floored. Years past 9999 get more digits, years
// before 0 a leading "-".
std::string iso8601_utc_seconds(std::int64_t unix_seconds);
std::string iso8601_utc_seconds(std::chrono::system_clock::time_point t);

}  // namespace vandrels::base
