/*
 * Checks that parse_semver accepts exactly three dot-separated decimal parts, that to_string
 * writes a version back as text, and that Semver orders and compares numerically. A failed parse
 * is expected to carry an error with a message.
 */
#include "vandrels/base/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {

// Readable failure output for the comparisons below.
void PrintTo(const Semver& version, std::ostream* os) { *os << to_string(version); }

namespace {

using namespace std::string_view_literals;

// Pairs an input text with the version that parse_semver must return for it.
struct Accepted {
  std::string_view text;
  Semver version;
};

TEST(SemverParse, AcceptsThreePlainNumbers) {
  const Accepted cases[] = {
      {"0.0.0", {0, 0, 0}},
      {"0.12.3", {0, 12, 3}},
      {"01.0.00", {1, 0, 0}},  // leading zeros are ignored
      {"+7.0.1", {7, 0, 1}},
      {"+7.+8.+9", {7, 8, 9}},
      {"4294967295.4294967295.4294967295", {4294967295u, 4294967295u, 4294967295u}},
      {"00000000000004294967295.0.1", {4294967295u, 0, 1}},  // long, but in range
  };
  for (const auto& c : cases) {
    // The loop runs many inputs in one test, so each failure is labelled with the text being
    // parsed.
    SCOPED_TRACE(std::string(c.text));
    auto parsed = parse_semver(c.text);
    // parsed.error() is read only when the assertion fails. A failing ASSERT returns from the
    // whole test, so the cases after it are skipped.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, c.version);
  }
}

TEST(SemverParse, RefusesAnythingElse) {
  // Each entry must be rejected. Together they cover missing or extra parts, whitespace, signs,
  // suffixes, hex and parts above 4294967295.
  const std::string_view refused[] = {
      ""sv,
      "1"sv,
      "1.2"sv,
      "1.2.3.4"sv,
      "1.2.3."sv,            // trailing dot: an empty fourth part
      ".1.2"sv,
      "1..2"sv,
      " 1.2.3"sv,
      "1.2 .3"sv,
      "1.2.3\n"sv,
      "1.2.3-beta"sv,        // pre-release suffix
      "1.2.3+build"sv,       // build suffix
      "-1.2.3"sv,
      "1.-0.3"sv,
      "+.1.2"sv,
      "1.-.2"sv,
      "++1.2.3"sv,
      "0x1.2.3"sv,
      "4294967296.0.0"sv,
      "1.2.99999999999999999999"sv,
      "\xEF\xBC\x91.2.3"sv,  // a full-width digit one is not an ASCII digit
  };
  for (std::string_view text : refused) {
    // PrintToString escapes newlines and non-ASCII bytes, so the failing input shows up readably.
    EXPECT_FALSE(parse_semver(text).has_value()) << testing::PrintToString(std::string(text));
  }
}

TEST(SemverText, WritesDecimalAndRoundTrips) {
  EXPECT_EQ(to_string(Semver{0, 12, 3}), "0.12.3");
  EXPECT_EQ(to_string(Semver{}), "0.0.0");
  const Semver max{4294967295u, 4294967295u, 4294967295u};
  EXPECT_EQ(to_string(max), "4294967295.4294967295.4294967295");
  // The largest accepted parts survive a full write and re-parse unchanged.
  EXPECT_EQ(parse_semver(to_string(max)), max);
}

TEST(SemverOrder, ComparesNumbersMajorFirst) {
  std::vector<Semver> versions{{1, 10, 0}, {0, 0, 1}, {1, 9, 0}, {2, 0, 0}, {1, 9, 10}, {1, 9, 2}};
  // The expected order is numeric, not textual: 1.9.10 sorts after 1.9.2, and 1.10.0 sorts after
  // every 1.9.x.
  std::sort(versions.begin(), versions.end());
  const std::vector<Semver> expected{{0, 0, 1}, {1, 9, 0}, {1, 9, 2}, {1, 9, 10}, {1, 10, 0}, {2, 0, 0}};
  EXPECT_EQ(versions, expected);
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ((Semver{1, 2, 3}), (Semver{1, 2, 3}));
  EXPECT_NE((Semver{1, 2, 3}), (Semver{1, 2, 4}));
}

}  // namespace
}  // namespace vandrels::base
