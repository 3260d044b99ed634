/*
 * Tests for the IPC helpers. The semver and base64 parsers reject malformed text with GateBlocked,
 * and store and versioning errors become Internal errors with prefixed messages. The clock reader
 * refuses any time before the Unix epoch. The clock test swaps the system time through a scoped
 * override, which puts the real clock back when it leaves scope.
 */
#include "ipc/helpers.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "vandrels/base/base64.hpp"
#include "vandrels/base/clock.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::desktop::ipc {
namespace {

TEST(Helpers, ParsersFailWithGateBlocked) {
  // Each text is refused for one reason: too few or too many parts, a trailing dot, a leading
  // space, a suffix, a sign, or a part of 4294967296, which is one above the 32-bit maximum.
  for (const char* text : {"1.2", "1.2.3.4", "1.2.", " 1.2.3", "1.2.3-beta", "-1.2.3", "1.2.4294967296"}) {
    auto r = parse_semver(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().is<ipc_error::GateBlocked>()) << text;
  }
  // Leading zeros and a leading '+' are accepted, so "01" reads as 1 and "+7" as 7. 4294967295 is
  // the largest part that parses.
  auto ok = parse_semver("01.+7.4294967295");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (SemverDto{1, 7, 4294967295u}));

  // Rejects empty input, a length that is not a multiple of four, URL-safe alphabet characters,
  // too much padding, and data after padding.
  for (const char* text : {"", "abc", "ab-_", "A===", "YQ=a"}) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().is<ipc_error::GateBlocked>()) << text;
  }
  // Whitespace around the encoded text, including a trailing newline, is skipped.
  auto bytes = base64_decode(" YWI=\n");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "ab");
  EXPECT_EQ(base::base64_encode(std::string_view("ab")), "YWI=");
  EXPECT_EQ(base::short_stable_key(""), "cbf29ce484222325");
}

TEST(Helpers, StoreErrorsBecomeInternal) {
  EXPECT_EQ(base::to_text(error_to_json(map_store_error(contracts::StoreError{"no such table: x"}))),
            R"({"kind":"internal","message":"store error: no such table: x"})");
}

TEST(Helpers, VersioningErrorsBecomeInternal) {
  EXPECT_EQ(map_versioning_error(versioning::VersioningError::json("bad manifest")).internal_message(),
            "versioning error: versioning json error: bad manifest");
}

TEST(Helpers, ClockBeforeEpochIsInternal) {
  using namespace std::chrono;
  {
    // The inner block ends this override before the next one is installed.
    base::ScopedClockOverride before(system_clock::time_point(seconds(-10)));
    auto r = current_unix_millis();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ipc_error::Internal>());
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(r.error().internal_message().rfind("system clock before epoch: ", 0), 0u) << r.error().internal_message();
  }
  base::ScopedClockOverride fixed(system_clock::time_point(milliseconds(1700000000123)));
  EXPECT_EQ(current_unix_millis().value(), 1700000000123);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
