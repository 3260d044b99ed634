#pragma once
// Hashes: FNV-1a 64 for short stable keys, CRC-32 (zlib) for ZIP members, SHA-1/256/384
// (OpenSSL) for content addresses and package checks. FNV-1a and CRC-32 cannot fail; the SHA
// functions go through OpenSSL, whose setup can, so they return a result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace vandrels::base {

using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(ByteView bytes);

// ---- FNV-1a 64 ----
inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// `state` lets a caller continue over several pieces: fnv1a64(b, fnv1a64(a)) == fnv1a64(a + b).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state = kFnv1a64OffsetBasis) {
  for (char c : bytes) {
    state ^= static_cast<std::uint8_t>(c);
    state *= kFnv1a64Prime;
  }
  return state;
}
std::uint64_t fnv1a64(ByteView bytes, std::uint64_t state = kFnv1a64OffsetBasis);

// FNV-1a 64 of the UTF-8 bytes as exactly 16 lower-case hexadecimal digits. Keys are compared
// as text, never parsed back.
std::string short_stable_key(std::string_view text);

// ---- CRC-32 (the ZIP/PNG polynomial) ----
// `previous` continues a running checksum: crc32(b, crc32(a)) == crc32(a + b); start from 0.
std::uint32_t crc32(ByteView bytes, std::uint32_t previous = 0);
std::uint32_t crc32(std::string_view bytes, std::uint32_t previous = 0);

// ---- SHA family ----
struct HashError {
  std::string message;
};

enum class ShaAlgorithm : std::uint8_t { Sha1, Sha256, Sha384 };

std::size_t digest_size(ShaAlgorithm algorithm);

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha384Digest = std::array<std::uint8_t, 48>;

std::expected<Sha1Digest, HashError> sha1(ByteView bytes);
std::expected<Sha1Digest, HashError> sha1(std::string_view bytes);
std::expected<Sha256Digest, HashError> sha256(ByteView bytes);
std::expected<Sha256Digest, HashError> sha256(std::string_view bytes);
std::expected<Sha384Digest, HashError> sha384(ByteView bytes);
std::expected<Sha384Digest, HashError> sha384(std::string_view bytes);

// Incremental hashing for content that arrives in pieces (streamed files). After `finish` the
// hasher starts over, empty, with the same algorithm.
class ShaHasher {
 public:
  static std::expected<ShaHasher, HashError> create(ShaAlgorithm algorithm);

  ShaHasher(ShaHasher&& other) noexcept;
  ShaHasher& operator=(ShaHasher&& other) noexcept;
  ShaHasher(const ShaHasher&) = delete;
  ShaHasher& operator=(const ShaHasher&) = delete;
  ~ShaHasher();

  std::expected<void, HashError> update(ByteView bytes);
  std::expected<void, HashError> update(std::string_view bytes);
  std::expected<std::vector<std::uint8_t>, HashError> finish();

  ShaAlgorithm algorithm() const { return algorithm_; }

 private:
  ShaHasher(ShaAlgorithm algorithm, evp_md_ctx_st* ctx) : algorithm_(algorithm), ctx_(ctx) {}

  ShaAlgorithm algorithm_;
  evp_md_ctx_st* ctx_;  // null after a move, or after a failed restart
};

}  // namespace vandrels::base
