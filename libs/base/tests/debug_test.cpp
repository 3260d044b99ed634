/*
 * Tests the debug formatting helpers. debug_quote renders a text as a double-quoted literal,
 * escaping quotes, backslashes and control characters and showing malformed bytes as \x escapes.
 * DebugStruct and DebugTuple take fields that are already formatted strings and join them in
 * finish(). debug_list and debug_option wrap formatted items, and debug_int and debug_bool print
 * scalars.
 */
#include "vandrels/base/debug.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view text;
  std::string_view expected;
};

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  const QuoteCase cases[] = {
      {""sv, R"("")"sv},
      {"r-1"sv, R"("r-1")"sv},
      {"say \"hi\""sv, R"("say \"hi\"")"sv},
      {"C:\\dir"sv, R"("C:\\dir")"sv},
      {"it's"sv, R"("it's")"sv},  // single quotes stay raw inside a text
      {"a\nb\r\tc"sv, R"("a\nb\r\tc")"sv},
      {"nul\0end"sv, R"("nul\0end")"sv},
      {"\x01\x1b\x1f"sv, R"("\u{1}\u{1b}\u{1f}")"sv},
      {"\x7f"sv, R"("\u{7f}")"sv},
      {"\xC2\x80\xC2\x85\xC2\x9F"sv, R"("\u{80}\u{85}\u{9f}")"sv},  // C1 controls
      // Beyond the controls everything is raw, including spaces that are not ASCII.
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\x8B"sv,
       "\"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\x8B\""sv},
      // Malformed bytes are shown by value so the output stays valid UTF-8.
      {"a\xFF" "b\xC3"sv, R"("a\xFFb\xC3")"sv},
      {"\xED\xA0\x80"sv, R"("\xED\xA0\x80")"sv},
  };
  // SCOPED_TRACE prints the input with its escapes, so a failing case can be told apart even when
  // it holds invisible bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(debug_quote(c.text), c.expected);
  }
}

TEST(DebugBuilders, ComposeRecordTupleListAndOption) {
  // Field values are inserted verbatim, so a text must pass through debug_quote to get its quotes
  // and escapes.
  EXPECT_EQ(DebugStruct("SafeCopy").field("managed_origin", debug_quote("/w/a")).finish(),
            R"(SafeCopy { managed_origin: "/w/a" })");
  EXPECT_EQ(DebugStruct("Pair").field("a", debug_int(1)).field("b", debug_bool(false)).finish(),
            "Pair { a: 1, b: false }");
  // With no fields, finish() gives the bare name, without empty braces.
  EXPECT_EQ(DebugStruct("Unit").finish(), "Unit");

  EXPECT_EQ(DebugTuple("RunId").field(debug_quote("")).finish(), R"(RunId(""))");
  // A finished tuple nests as a plain field string, and the inner quote escape stays a single
  // backslash.
  EXPECT_EQ(DebugTuple("DraftGeneration")
                .field(DebugTuple("UnknownSectionSpec").field(debug_quote("x\"y")).finish())
                .finish(),
            R"(DraftGeneration(UnknownSectionSpec("x\"y")))");
  // Unquoted field strings print as they are, separated by ", ".
  EXPECT_EQ(DebugTuple("Span").field("1").field("2").finish(), "Span(1, 2)");
  // A tuple with no fields also finishes as the bare name, without parentheses.
  EXPECT_EQ(DebugTuple("NotFound").finish(), "NotFound");

  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({debug_quote("a")}), R"(["a"])");
  const std::vector<std::string> items{"Viewer", "Owner", "None"};
  EXPECT_EQ(debug_list(items), "[Viewer, Owner, None]");

  // debug_option gives None for nullopt and wraps a value in Some(...).
  EXPECT_EQ(debug_option(std::nullopt), "None");
  EXPECT_EQ(debug_option(debug_quote("p")), R"(Some("p"))");
  EXPECT_EQ(DebugStruct("Blocked").field("policy", debug_option(std::nullopt)).finish(),
            "Blocked { policy: None }");
}

TEST(DebugScalars, PrintIntegersAsNumbers) {
  EXPECT_EQ(debug_int(std::int8_t{-128}), "-128");  // not a character
  EXPECT_EQ(debug_int(std::uint8_t{255}), "255");
  EXPECT_EQ(debug_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(debug_int(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(debug_bool(true), "true");
}

}  // namespace
}  // namespace vandrels::base
