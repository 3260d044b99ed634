#include "vandrels/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vandrels::base {
namespace {

using namespace std::string_view_literals;

struct Utf8Case {
  std::string_view bytes;
  bool valid;
  std::size_t valid_up_to;  // only meaningful when invalid
};

TEST(TextUtf8, ValidationFollowsTheWellFormedTable) {
  const Utf8Case cases[] = {
      {""sv, true, 0},
      {"plain ascii"sv, true, 0},
      {"\x00"sv, true, 0},                  // NUL is a valid scalar
      {"\xC3\xA9"sv, true, 0},              // U+00E9
      {"\xE0\xA0\x80"sv, true, 0},          // U+0800, smallest three-byte
      {"\xED\x9F\xBF"sv, true, 0},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80"sv, true, 0},          // U+E000, just above them
      {"\xF0\x90\x80\x80"sv, true, 0},      // U+10000, smallest four-byte
      {"\xF4\x8F\xBF\xBF"sv, true, 0},      // U+10FFFF, the largest scalar
      {"\xC0\x80"sv, false, 0},             // overlong NUL
      {"\xC1\xBF"sv, false, 0},             // overlong U+007F
      {"ab\xE0\x9F\xBF"sv, false, 2},       // overlong U+07FF
      {"\xF0\x8F\xBF\xBF"sv, false, 0},     // overlong U+FFFF
      {"\xED\xA0\x80"sv, false, 0},         // U+D800
      {"x\xED\xBF\xBF"sv, false, 1},        // U+DFFF
      {"\xF4\x90\x80\x80"sv, false, 0},     // U+110000
      {"\xF5\x80\x80\x80"sv, false, 0},     // lead byte beyond the range
      {"\x80"sv, false, 0},                 // stray continuation
      {"\xC3\xA9\xBF"sv, false, 2},         // continuation after a complete sequence
      {"a\xC3"sv, false, 1},                // truncated at the end
      {"\xE2\x82"sv, false, 0},             // truncated three-byte
      {"\xF0\x9F\x98"sv, false, 0},         // truncated four-byte
      {"\xE2\x28\xA1"sv, false, 0},         // non-continuation inside
      {"\xFF"sv, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    auto result = validate_utf8(c.bytes);
    EXPECT_EQ(result.has_value(), c.valid);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(decode_utf8(c.bytes).has_value(), c.valid);
    if (!c.valid && !result) {
      EXPECT_EQ(result.error().valid_up_to, c.valid_up_to);
    }
    // Behind ASCII runs of every length around the eight-byte steps, and followed by more ASCII,
    // the verdict is the same and the error position moves by the run's length.
    for (std::size_t ascii : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u}) {
      const std::string shifted = std::string(ascii, 'a') + std::string(c.bytes) + std::string(ascii, 'z');
      auto later = validate_utf8(shifted);
      EXPECT_EQ(later.has_value(), c.valid) << ascii;
      if (!c.valid && !later) {
        EXPECT_EQ(later.error().valid_up_to, ascii + c.valid_up_to) << ascii;
      }
    }
  }
}

TEST(TextUtf8, DecodesAndReencodesScalars) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  auto decoded = decode_utf8(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
  EXPECT_EQ(encode_utf8(*decoded), text);

  auto at = decode_utf8_at(text, 3);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->code_point, U'\u20AC');
  EXPECT_EQ(at->length, 3u);
  EXPECT_FALSE(decode_utf8_at(text, 2).has_value());  // inside é
  EXPECT_FALSE(decode_utf8_at(text, text.size()).has_value());
}

TEST(TextUtf8, EncodingNeverProducesInvalidText) {
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextUtf8, LossyConversionReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string_view r = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain \xC3\xA9 text"sv, "plain \xC3\xA9 text"},
      {"a\xFF" "b"sv, "a" + std::string(r) + "b"},
      {"\xE2\x82" "x"sv, std::string(r) + "x"},                  // broken off after two good bytes: one
      {"\xF0\x9F\x98"sv, std::string(r)},                       // truncated at the end: one
      {"\xE2\x28\xA1"sv, std::string(r) + "(" + std::string(r)},  // the stray continuation is its own
      {"\xC0\x80"sv, std::string(r) + std::string(r)},           // overlong: no good lead, one each
      {"\xED\xA0\x80"sv, std::string(r) + std::string(r) + std::string(r)},  // a surrogate: ED stops at A0
      {"\x80\x80"sv, std::string(r) + std::string(r)},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    const std::string got = utf8_lossy(bytes);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

TEST(TextUtf8, PrefixNeverEndsInsideACharacter) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a b é € 😀: 2 + 2 + 3 + 4 bytes
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"}, {6, "ab\xC3\xA9"},
      {7, "ab\xC3\xA9\xE2\x82\xAC"}, {10, "ab\xC3\xA9\xE2\x82\xAC"}, {11, text}, {100, text},
  };
  for (const auto& [limit, expected] : cases) EXPECT_EQ(utf8_prefix(text, limit), expected) << limit;
  // Not UTF-8 at all: cut where asked rather than backing off without end.
  EXPECT_EQ(utf8_prefix("\x80\x80\x80\x80\x80\x80", 5).size(), 5u);
}

TEST(TextWhiteSpace, IsExactlyTheUnicodeProperty) {
  const char32_t members[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,
                              0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F,
                              0x205F, 0x3000};
  for (char32_t c : members) EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
  // Near misses: the C0 separators 1C..1F, zero-width characters, the byte order mark and
  // U+180E (no longer White_Space) are not members.
  const char32_t others[] = {0x00, 0x08, 0x0E, 0x1C, 0x1F,   0x21,   0x84,   0x86,
                             0x180E, 0x1FFF, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
}

struct TrimCase {
  std::string_view input;
  std::string_view both, start, end;
};

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtEachEnd) {
  const TrimCase cases[] = {
      {"", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\r\nx\n", "x", "x\n", "\t\r\nx"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},      // U+00A0, U+3000
      {"\xE2\x80\xA8y\xC2\x85", "y", "y\xC2\x85", "\xE2\x80\xA8y"},      // U+2028, U+0085
      {"\xEF\xBB\xBFz\xEF\xBB\xBF", "\xEF\xBB\xBFz\xEF\xBB\xBF", "\xEF\xBB\xBFz\xEF\xBB\xBF",
       "\xEF\xBB\xBFz\xEF\xBB\xBF"},                                      // U+FEFF kept
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // U+200B kept
      // Malformed bytes stop the trim: a lone A0 continuation is not U+00A0, and the half of a
      // sequence is never removed.
      {" \xA0 ", "\xA0", "\xA0 ", " \xA0"},
      {"x \xC2", "x \xC2", "x \xC2", "x \xC2"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80", "\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(trim(c.input), c.both);
    EXPECT_EQ(trim_start(c.input), c.start);
    EXPECT_EQ(trim_end(c.input), c.end);
  }
}

TEST(TextTrim, BlankMeansNothingButWhiteSpace) {
  for (std::string_view blank : {""sv, " "sv, "\xC2\xA0"sv, "\xE3\x80\x80"sv, "\t\n\xE2\x80\xA9 "sv}) {
    EXPECT_TRUE(is_blank(blank)) << testing::PrintToString(std::string(blank));
  }
  for (std::string_view filled : {"a"sv, "\xEF\xBB\xBF"sv, "\xE2\x80\x8B"sv, " \x00 "sv, " \xC2"sv}) {
    EXPECT_FALSE(is_blank(filled)) << testing::PrintToString(std::string(filled));
  }
}

TEST(TextCase, LowersEachCodePoint) {
  EXPECT_EQ(to_lower("ABC xyz 09"), "abc xyz 09");
  EXPECT_EQ(to_lower("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC");  // ÄÖÜ → äöü
  // One code point in, one out: capital sigma always maps to small sigma, and ß stays.
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x83");
  EXPECT_EQ(to_lower("\xC3\x9F"), "\xC3\x9F");
  EXPECT_EQ(to_lower("A\xFF" "B\xC3"), "a\xFF" "b\xC3");  // malformed bytes pass through
}

TEST(TextAscii, IgnoresOnlyAsciiCase) {
  EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abd"));
  EXPECT_FALSE(equals_ignore_ascii_case("ab", "abc"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_EQ(ascii_to_lower("MiXeD \xC3\x84"), "mixed \xC3\x84");
  EXPECT_TRUE(is_ascii_hex_digit('F'));
  EXPECT_FALSE(is_ascii_hex_digit('g'));
}

}  // namespace
}  // namespace vandrels::base
