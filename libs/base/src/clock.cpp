/*
 * Supplies wall-clock time as Unix milliseconds, ids built from that time plus a process-wide
 * counter, and UTC timestamps in ISO 8601 form. Every clock read goes through wall_clock_now,
 * which returns a mutex-guarded fixed time while a ScopedClockOverride has set one, and the system
 * clock otherwise. Each override saves the fixed time it replaced and puts it back when destroyed,
 * so nested overrides restore correctly when they end in reverse order. Both millisecond
 * conversions share one check that refuses times before the epoch and results that overflow int64.
 */
#include "vandrels/base/clock.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace vandrels::base {
namespace {

using std::chrono::system_clock;

struct ClockState {
  std::mutex mutex;
  // Empty means no override is active and the real system clock is read.
  std::optional<system_clock::time_point> fixed;
};

ClockState& clock_state() {
  static ClockState state;
  return state;
}

// The first durable_id made gets sequence 1 unless reset_durable_id_sequence sets another value.
std::atomic<std::uint64_t> g_next_sequence{1};

// Both time-point forms meet here as whole seconds plus a non-negative sub-second part, so the
// epoch check and the overflow check are the same for both.
std::expected<std::int64_t, ClockError> millis_from(std::int64_t seconds, std::int64_t nanos) {
  if (seconds < 0) {
    return std::unexpected(ClockError{
        "system clock before epoch: clock reads " + iso8601_utc_seconds(seconds)});
  }
  // Example: seconds 1 and nanos 999999999 give 1000 plus 999, so 1999; the sub-millisecond rest
  // is dropped.
  std::int64_t millis = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, nanos / 1'000'000, &millis)) {
    return std::unexpected(ClockError{"system time overflow"});
  }
  return millis;
}

}  // namespace

system_clock::time_point wall_clock_now() {
  {
    ClockState& state = clock_state();
    std::lock_guard lock(state.mutex);
    // The lock is released before the system clock is read, so only the override lookup is
    // serialised.
    if (state.fixed) return *state.fixed;
  }
  return system_clock::now();
}

std::expected<std::int64_t, ClockError> unix_millis_at(system_clock::time_point t) {
  // Flooring rather than truncating keeps the sub-second part non-negative: half a second before
  // the epoch becomes -1 s plus 500 ms, and is then refused as before the epoch.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds);
  return millis_from(seconds.time_since_epoch().count(), nanos.count());
}

std::expected<std::int64_t, ClockError> unix_millis_at(std::chrono::sys_seconds t) {
  return millis_from(t.time_since_epoch().count(), 0);
}

std::expected<std::int64_t, ClockError> current_unix_millis() {
  return unix_millis_at(wall_clock_now());
}

ScopedClockOverride::ScopedClockOverride(system_clock::time_point fixed) {
  ClockState& state = clock_state();
  std::lock_guard lock(state.mutex);
  previous_ = state.fixed;
  state.fixed = fixed;
}

ScopedClockOverride::~ScopedClockOverride() {
  ClockState& state = clock_state();
  std::lock_guard lock(state.mutex);
  state.fixed = previous_;
}

void ScopedClockOverride::set(system_clock::time_point fixed) {
  ClockState& state = clock_state();
  std::lock_guard lock(state.mutex);
  // Replaces the fixed time without touching previous_, so the destructor still restores what was
  // set before this override began.
  state.fixed = fixed;
}

void ScopedClockOverride::advance(system_clock::duration by) {
  ClockState& state = clock_state();
  std::lock_guard lock(state.mutex);
  // Does nothing when no fixed time is set.
  if (state.fixed) *state.fixed += by;
}

std::expected<std::string, ClockError> durable_id(std::string_view prefix) {
  // Read the clock first: a failed read must not use up a sequence number.
  auto millis = current_unix_millis();
  if (!millis) return std::unexpected(std::move(millis).error());
  // Relaxed order is enough because only the uniqueness of the fetched value matters, not its
  // ordering against other memory.
  const std::uint64_t sequence = g_next_sequence.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}-{}-{}", prefix, *millis, sequence);
}

void reset_durable_id_sequence(std::uint64_t next) {
  g_next_sequence.store(next, std::memory_order_relaxed);
}

std::string iso8601_utc_seconds(std::int64_t unix_seconds) {
  // Integer division truncates toward zero, so a negative remainder is moved into range: -1 gives
  // days 0 and remainder -1, corrected to day -1 at second 86399.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t second_of_day = unix_seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Civil date from a day count (proleptic Gregorian), exact for the whole int64 range of days
  // that a seconds count can produce.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Traced for -1 s: z 719467, era 4, doe 135079, yoe 369, doy 305, mp 9, so day 31, month 12,
  // year 1969, giving 1969-12-31T23:59:59Z.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const std::int64_t hour = second_of_day / 3600;
  const std::int64_t minute = second_of_day / 60 % 60;
  const std::int64_t second = second_of_day % 60;
  // Negative years get a leading minus and are padded to four digits by their magnitude.
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year < 0 ? "-" : "",
                     year < 0 ? -year : year, month, day, hour, minute, second);
}

std::string iso8601_utc_seconds(system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  // Flooring means a time half a second before the epoch formats as 1969-12-31T23:59:59Z rather
  // than as the epoch itself.
  return iso8601_utc_seconds(static_cast<std::int64_t>(seconds.time_since_epoch().count()));
}

}  // namespace vandrels::base
