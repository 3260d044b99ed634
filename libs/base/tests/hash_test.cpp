/*
 * Checks the hash helpers against fixed hex strings: 64-bit FNV-1a with its sixteen-digit key
 * form, CRC-32, and SHA-1, SHA-256 and SHA-384, both one-shot and through the incremental
 * ShaHasher. Each hash that takes a starting value is checked to continue across pieces, matching
 * the hash of the joined text. Digests are compared as lower-case hex from to_hex.
 */
#include "vandrels/base/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {
namespace {

using namespace std::string_view_literals;

// 56 bytes, so with the padding byte and the 8-byte length, SHA-1 and SHA-256 need a second
// 64-byte block.
constexpr std::string_view kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct KeyCase {
  std::string_view text;
  std::string_view key;
};

TEST(HashFnv1a, MatchesPublishedVectorsAsSixteenHexDigits) {
  const KeyCase cases[] = {
      {""sv, "cbf29ce484222325"sv},  // the offset basis itself
      {"a"sv, "af63dc4c8601ec8c"sv},
      {"foobar"sv, "85944171f73967e8"sv},
      {"\xFF"sv, "af64724c8602eb6e"sv},          // bytes above 0x7F are unsigned
      {"\xC3\xA9"sv, "0ac21707b7181e01"sv},      // zero-padded on the left
      {"baa"sv, "0039231913392937"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(short_stable_key(c.text), c.key);
    // Hashing the text's bytes and hashing the text itself must agree.
    EXPECT_EQ(fnv1a64(as_bytes(c.text)), fnv1a64(c.text));
  }
}

TEST(HashFnv1a, ContinuesOverPieces) {
  static_assert(fnv1a64(""sv) == kFnv1a64OffsetBasis);
  // Seeding with the hash of "foo" and continuing over "bar" reproduces the "foobar" value from
  // the table, whether the tail is a string_view or a byte vector.
  EXPECT_EQ(fnv1a64("bar"sv, fnv1a64("foo"sv)), 0x85944171f73967e8ULL);
  const std::vector<std::uint8_t> tail{'b', 'a', 'r'};
  EXPECT_EQ(fnv1a64(tail, fnv1a64("foo"sv)), 0x85944171f73967e8ULL);
}

TEST(HashCrc32, MatchesCheckValueAndContinues) {
  EXPECT_EQ(crc32("123456789"sv), 0xCBF43926u);
  EXPECT_EQ(crc32(""sv), 0u);
  EXPECT_EQ(crc32("56789"sv, crc32("1234"sv)), 0xCBF43926u);
  // An empty piece in the middle of a stream leaves the running value alone.
  EXPECT_EQ(crc32(ByteView{}, 0xCBF43926u), 0xCBF43926u);
}

struct ShaCase {
  std::string_view input;
  std::string_view sha1, sha256, sha384;
};

const ShaCase kShaCases[] = {
    {""sv, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"abc"sv, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
};

TEST(HashSha, OneShotMatchesPublishedVectors) {
  for (const auto& c : kShaCases) {
    SCOPED_TRACE(std::string(c.input));
    auto d1 = sha1(c.input);
    auto d256 = sha256(c.input);
    auto d384 = sha384(as_bytes(c.input));
    // sha1 and sha256 take text while sha384 takes bytes, and each can fail, so all three are
    // checked before use.
    ASSERT_TRUE(d1 && d256 && d384);
    EXPECT_EQ(to_hex(*d1), c.sha1);
    EXPECT_EQ(to_hex(*d256), c.sha256);
    EXPECT_EQ(to_hex(*d384), c.sha384);
  }
}

TEST(HashSha, IncrementalAgreesWithOneShotAndRestartsAfterFinish) {
  for (ShaAlgorithm algorithm : {ShaAlgorithm::Sha1, ShaAlgorithm::Sha256, ShaAlgorithm::Sha384}) {
    auto hasher = ShaHasher::create(algorithm);
    ASSERT_TRUE(hasher.has_value());
    for (const auto& c : kShaCases) {
      const std::string_view expected = algorithm == ShaAlgorithm::Sha1     ? c.sha1
                                        : algorithm == ShaAlgorithm::Sha256 ? c.sha256
                                                                            : c.sha384;
      // Uneven pieces, an empty one among them, across the 64-byte block boundary.
      const std::size_t cut = c.input.size() / 3;
      // For "abc" the cut is 1, giving "a", "" and "bc"; for the 56-byte input it is 18; for the
      // empty input every piece is empty.
      ASSERT_TRUE(hasher->update(c.input.substr(0, cut)));
      ASSERT_TRUE(hasher->update(""sv));
      ASSERT_TRUE(hasher->update(as_bytes(c.input.substr(cut))));
      // One hasher serves every case, so finish must leave it ready to start a fresh digest.
      auto digest = hasher->finish();
      ASSERT_TRUE(digest.has_value());
      EXPECT_EQ(digest->size(), digest_size(algorithm));
      EXPECT_EQ(to_hex(*digest), expected);
    }
  }
}

TEST(HashSha, MovedFromHasherRefusesWork) {
  auto hasher = ShaHasher::create(ShaAlgorithm::Sha256);
  ASSERT_TRUE(hasher.has_value());
  ASSERT_TRUE(hasher->update("ab"sv));
  // The state carries over the move: "ab" and then "c" give the digest of "abc", the second table
  // entry.
  ShaHasher moved = std::move(*hasher);
  ASSERT_TRUE(moved.update("c"sv));
  auto digest = moved.finish();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(to_hex(*digest), kShaCases[1].sha256);
  // After the move both update and finish on the old hasher answer with an error.
  EXPECT_FALSE(hasher->update("x"sv).has_value());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(hasher->finish().has_value());
}

TEST(HashHex, WritesTwoLowerCaseDigitsPerByte) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  // Empty input gives empty text.
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace vandrels::base
