#include "vandrels/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {
namespace {

using namespace std::string_view_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Encode, MatchesRfcVectors) {
  for (const auto& v : kRfcVectors) EXPECT_EQ(base64_encode(v.plain), v.encoded);
  const std::vector<std::uint8_t> high{0xFB, 0xFF, 0xBF, 0x00};
  EXPECT_EQ(base64_encode(high), "+/+/AA==");
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
    const std::vector<std::uint8_t> input(all.begin(), all.begin() + n);
    const std::string encoded = base64_encode(input);
    EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4);
    if (n == 0) continue;  // the empty text is refused by the decoder
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, input);
  }
}

TEST(Base64Decode, AcceptsCanonicalTextWithOuterWhiteSpace) {
  for (const auto& v : kRfcVectors) {
    if (v.plain.empty()) continue;
    EXPECT_EQ(base64_decode(v.encoded), bytes_of(v.plain)) << v.encoded;
  }
  EXPECT_EQ(base64_decode(" \t\r\nZm9v\r\n"), bytes_of("foo"));
  // Any Unicode White_Space counts: U+00A0 before, U+3000 after.
  EXPECT_EQ(base64_decode("\xC2\xA0Zm9v\xE3\x80\x80"), bytes_of("foo"));
}

TEST(Base64Decode, IgnoresUnusedBitsOfTheLastCharacter) {
  EXPECT_EQ(base64_decode("Zh=="), bytes_of("f"));  // 'h' sets a bit beyond "f"
  EXPECT_EQ(base64_decode("Zm9="), bytes_of("fo"));  // '9' vs canonical '8'
}

TEST(Base64Decode, RefusesEverythingElse) {
  const std::string_view refused[] = {
      ""sv,
      " \n\t"sv,               // nothing left after trimming
      "Zg="sv,                 // length not a multiple of 4
      "Zm9vY"sv,
      "=Zg="sv,                // padding first in a group
      "Z==="sv,                // padding second
      "Zg=a"sv,                // third is padding, fourth is not
      "Zm9\nYmFy"sv,           // inner line break
      "Zm 9vYmF"sv,            // inner space
      "Zm9-"sv,                // URL-safe alphabet
      "Zm9_"sv,
      "Zm\0v"sv,
      "Zg==Zm9v"sv,            // a padded group followed by another one
      "Zm9v===="sv,
      "\xEF\xBB\xBFZm9vY"sv,   // U+FEFF is not white space, so it stays and is refused
      "Zm9\xC3\xA9Ym"sv,
  };
  for (std::string_view text : refused) {
    EXPECT_FALSE(base64_decode(text).has_value()) << testing::PrintToString(std::string(text));
  }
}

TEST(Base64Decode, ReportsTheOffendingByteInTheOriginalText) {
  auto result = base64_decode("  Zm9vZm_v");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "invalid character at byte 8");
}

}  // namespace
}  // namespace vandrels::base
