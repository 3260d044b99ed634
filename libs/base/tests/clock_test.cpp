/*
 * Tests the clock helpers through ScopedClockOverride, which pins the time that
 * current_unix_millis, wall_clock_now and durable_id read. advance and set move that pinned time,
 * and an inner override gives the outer time back when it goes out of scope. The cases cover
 * truncation to whole milliseconds and the refusal of pre-epoch and overflowing times, with
 * messages that embed an ISO 8601 rendering. They also cover the sequence counter inside
 * durable_id across failures and threads, and iso8601_utc_seconds across calendar edges up to both
 * int64 extremes.
 */
#include "vandrels/base/clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vandrels::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

constexpr std::int64_t kDemoSeconds = 1797362400;  // 2026-12-15T19:20:00Z

// Converts a signed offset from the epoch to system_clock's own tick, so a negative offset gives a
// time before 1970.
system_clock::time_point at_unix(std::chrono::nanoseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

TEST(ClockMillis, ReadsTheFixedClockAndTruncatesSubMilliseconds) {
  // 123'999'999ns past the second is 123.999999 ms, and current_unix_millis reports 123 rather
  // than rounding up to 124.
  ScopedClockOverride clock(at_unix(std::chrono::seconds(kDemoSeconds) + 123'999'999ns));
  EXPECT_EQ(current_unix_millis(), kDemoSeconds * 1000 + 123);
  EXPECT_EQ(iso8601_utc_seconds(wall_clock_now()), "2026-12-15T19:20:00Z");
  // 123.999999 ms plus 1500 ms is 1623.999999 ms, which again truncates to 1623.
  clock.advance(1500ms);
  EXPECT_EQ(current_unix_millis(), kDemoSeconds * 1000 + 1623);
  clock.set(at_unix(0ns));
  EXPECT_EQ(current_unix_millis(), 0);  // the epoch itself is fine
}

TEST(ClockMillis, RefusesTimesBeforeTheEpoch) {
  ScopedClockOverride clock(at_unix(-1ns));
  auto millis = current_unix_millis();
  ASSERT_FALSE(millis.has_value());
  // The message renders the clock floored to whole seconds: -1ns shows as the last second of the
  // previous day.
  EXPECT_EQ(millis.error().message, "system clock before epoch: clock reads 1969-12-31T23:59:59Z");

  clock.set(at_unix(std::chrono::seconds(-315619200)));  // 1960-01-01
  ASSERT_FALSE(current_unix_millis().has_value());
  EXPECT_EQ(current_unix_millis().error().message,
            "system clock before epoch: clock reads 1960-01-01T00:00:00Z");
}

TEST(ClockMillis, RefusesWholeSecondTimesBeyondTheMillisecondRange) {
  constexpr std::int64_t kLastSecond = 9223372036854775;  // INT64_MAX / 1000
  EXPECT_EQ(unix_millis_at(std::chrono::sys_seconds(std::chrono::seconds(kLastSecond))),
            kLastSecond * 1000);
  // (kLastSecond + 1) * 1000 exceeds INT64_MAX, so the conversion must report overflow instead of
  // wrapping to a negative number.
  auto beyond = unix_millis_at(std::chrono::sys_seconds(std::chrono::seconds(kLastSecond + 1)));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message, "system time overflow");
}

TEST(ClockOverride, NestsAndRestoresTheRealClock) {
  const auto before = system_clock::now();
  {
    ScopedClockOverride outer(at_unix(std::chrono::seconds(100)));
    {
      ScopedClockOverride inner(at_unix(std::chrono::seconds(200)));
      // The inner override hides the outer one while it lives.
      EXPECT_EQ(current_unix_millis(), 200'000);
    }
    // Leaving the inner scope brings back the outer pinned time, not the real clock.
    EXPECT_EQ(current_unix_millis(), 100'000);
  }
  const auto now = wall_clock_now();
  // Once both overrides are gone, wall_clock_now must fall between two real readings.
  EXPECT_GE(now, before);
  EXPECT_LE(now, system_clock::now());
}

TEST(ClockDurableId, JoinsPrefixMillisAndSequence) {
  ScopedClockOverride clock(at_unix(std::chrono::seconds(kDemoSeconds)));
  // After a reset with no argument, the first id ends in 1.
  reset_durable_id_sequence();
  EXPECT_EQ(durable_id("save"), "save-1797362400000-1");
  // Same prefix and same pinned millisecond, so only the sequence tells the two ids apart.
  EXPECT_EQ(durable_id("save"), "save-1797362400000-2");

  // A failed clock read leaves the sequence where it was.
  clock.set(at_unix(-5s));
  auto failed = durable_id("save");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "system clock before epoch: clock reads 1969-12-31T23:59:55Z");
  clock.set(at_unix(std::chrono::seconds(kDemoSeconds) + 7ms));
  // The failed call above did not use number 3, so it goes to this call even though the prefix and
  // the millisecond changed.
  EXPECT_EQ(durable_id("tmp"), "tmp-1797362400007-3");

  // The argument becomes the very next sequence number. An empty prefix still keeps its leading
  // dash.
  reset_durable_id_sequence(41);
  EXPECT_EQ(durable_id(""), "-1797362400007-41");
}

// All threads read one pinned millisecond, so uniqueness depends on the shared sequence alone: 4 ×
// 500 = 2000 distinct strings are expected.
TEST(ClockDurableId, NeverRepeatsAcrossThreadsWithinOneMillisecond) {
  ScopedClockOverride clock(at_unix(std::chrono::seconds(kDemoSeconds)));
  constexpr int kThreads = 4;
  constexpr int kIdsPerThread = 500;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    // The jthreads join when this block closes, so made is complete before it is read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&made, t] {
        for (int i = 0; i < kIdsPerThread; ++i) made[t].push_back(durable_id("run").value());
      });
    }
  }
  std::set<std::string> unique;
  for (const auto& ids : made) unique.insert(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), std::size_t{kThreads * kIdsPerThread});
}

struct IsoCase {
  std::int64_t seconds;
  const char* text;
};

TEST(ClockIso8601, WritesUtcCalendarTimes) {
  const IsoCase cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {kDemoSeconds, "2026-12-15T19:20:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},   // leap day of a 400-year leap year
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 has no 29 February
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219201, "-0001-12-31T23:59:59Z"},
      // The extremes of the seconds count must not overflow inside the calendar arithmetic.
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso8601_utc_seconds(c.seconds), c.text) << c.seconds;
  // A negative fraction is floored to the earlier second (-500ms gives 23:59:59), not truncated
  // toward zero to midnight.
  EXPECT_EQ(iso8601_utc_seconds(at_unix(-500ms)), "1969-12-31T23:59:59Z");  // floored
}

}  // namespace
}  // namespace vandrels::base
