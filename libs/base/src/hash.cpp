/*
 * Computes checksums and digests over byte views: lowercase hex, 64-bit FNV-1a, zlib CRC-32, and
 * SHA-1, SHA-256 and SHA-384 through OpenSSL's EVP interface. The SHA functions either digest a
 * whole buffer in one call or run incrementally through ShaHasher. The one-call functions all go
 * through a template that checks the length OpenSSL reports against the fixed array size.
 * ShaHasher owns one EVP_MD_CTX, hands it over on move, and re-initialises it after each finish so
 * the same object can digest another message. OpenSSL failures become a HashError naming the
 * algorithm, the failing call and the first queued OpenSSL reason.
 */
#include "vandrels/base/hash.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <utility>

namespace vandrels::base {
namespace {

// An enum value outside the three cases yields nullptr.
const EVP_MD* evp_type(ShaAlgorithm algorithm) {
  switch (algorithm) {
    case ShaAlgorithm::Sha1: return EVP_sha1();
    case ShaAlgorithm::Sha256: return EVP_sha256();
    case ShaAlgorithm::Sha384: return EVP_sha384();
  }
  return nullptr;
}

// Used only as the prefix of error messages.
const char* algorithm_name(ShaAlgorithm algorithm) {
  switch (algorithm) {
    case ShaAlgorithm::Sha1: return "SHA-1";
    case ShaAlgorithm::Sha256: return "SHA-256";
    case ShaAlgorithm::Sha384: return "SHA-384";
  }
  return "unknown digest";
}

// OpenSSL keeps its reasons in a thread-local queue; take the oldest and clear the rest so a
// later failure does not report a stale cause.
HashError openssl_error(ShaAlgorithm algorithm, const char* step) {
  // The message reads like "SHA-256: EVP_DigestUpdate failed", with ": " and OpenSSL's reason text
  // added only when the queue held a code.
  std::string message = std::string(algorithm_name(algorithm)) + ": " + step + " failed";
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    message += ": ";
    message += buffer;
  }
  ERR_clear_error();
  return HashError{std::move(message)};
}

// N is the digest length in bytes, and the caller must pair it with the algorithm. A mismatch is
// caught after the digest is computed rather than overflowing the array.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, HashError> one_shot(ShaAlgorithm algorithm,
                                                               ByteView bytes) {
  std::array<std::uint8_t, N> digest{};
  unsigned int length = 0;
  static const std::uint8_t kEmpty = 0;
  // An empty view may carry a null data pointer, so OpenSSL gets the address of a one-byte static
  // instead. Because the size passed is 0, that byte is never read.
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  if (EVP_Digest(data, bytes.size(), digest.data(), &length, evp_type(algorithm), nullptr) != 1) {
    return std::unexpected(openssl_error(algorithm, "EVP_Digest"));
  }
  if (length != N) return std::unexpected(HashError{"digest of unexpected length"});
  return digest;
}

}  // namespace

// Each byte becomes two characters, high nibble first, so 0xA5 becomes "a5" and the result is
// always twice the input length.
std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// Each step xors in one byte and then multiplies by the prime, wrapping modulo 2^64. Passing the
// previous result as state continues a hash across pieces, so hashing "a" and then "b" from that
// result equals hashing "ab".
std::uint64_t fnv1a64(ByteView bytes, std::uint64_t state) {
  for (std::uint8_t b : bytes) {
    state ^= b;
    state *= kFnv1a64Prime;
  }
  return state;
}

std::string short_stable_key(std::string_view text) {
  const std::uint64_t value = fnv1a64(text);
  std::string out(16, '0');
  static constexpr char kDigits[] = "0123456789abcdef";
  // Writes the lowest nibble into the last character first, so the key is always 16 lowercase hex
  // digits, most significant first and zero-padded on the left.
  for (int i = 0; i < 16; ++i) out[15 - i] = kDigits[(value >> (4 * i)) & 0x0F];
  return out;
}

std::uint32_t crc32(ByteView bytes, std::uint32_t previous) {
  // zlib answers 0 for a null buffer whatever the running value, so an empty piece must not
  // reach it.
  if (bytes.empty()) return previous;
  // crc32_z takes a size_t length, so a buffer larger than 4 GiB needs no splitting. The running
  // value in previous lets a caller chain pieces.
  return static_cast<std::uint32_t>(::crc32_z(previous, bytes.data(), bytes.size()));
}

std::uint32_t crc32(std::string_view bytes, std::uint32_t previous) {
  return crc32(as_bytes(bytes), previous);
}

// Byte lengths matching the one-call template arguments below; 0 for a value outside the enum.
std::size_t digest_size(ShaAlgorithm algorithm) {
  switch (algorithm) {
    case ShaAlgorithm::Sha1: return 20;
    case ShaAlgorithm::Sha256: return 32;
    case ShaAlgorithm::Sha384: return 48;
  }
  return 0;
}

std::expected<Sha1Digest, HashError> sha1(ByteView bytes) {
  return one_shot<20>(ShaAlgorithm::Sha1, bytes);
}
std::expected<Sha1Digest, HashError> sha1(std::string_view bytes) { return sha1(as_bytes(bytes)); }
std::expected<Sha256Digest, HashError> sha256(ByteView bytes) {
  return one_shot<32>(ShaAlgorithm::Sha256, bytes);
}
std::expected<Sha256Digest, HashError> sha256(std::string_view bytes) {
  return sha256(as_bytes(bytes));
}
std::expected<Sha384Digest, HashError> sha384(ByteView bytes) {
  return one_shot<48>(ShaAlgorithm::Sha384, bytes);
}
std::expected<Sha384Digest, HashError> sha384(std::string_view bytes) {
  return sha384(as_bytes(bytes));
}

// The context is freed if initialisation fails, so only a fully initialised context ever ends up
// owned by a ShaHasher.
std::expected<ShaHasher, HashError> ShaHasher::create(ShaAlgorithm algorithm) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::unexpected(openssl_error(algorithm, "EVP_MD_CTX_new"));
  if (EVP_DigestInit_ex(ctx, evp_type(algorithm), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::unexpected(openssl_error(algorithm, "EVP_DigestInit_ex"));
  }
  return ShaHasher(algorithm, ctx);
}

// The source is left with a null context, which its update and finish report as "hasher is not
// usable". Its destructor passes null to EVP_MD_CTX_free, which accepts it.
ShaHasher::ShaHasher(ShaHasher&& other) noexcept
    : algorithm_(other.algorithm_), ctx_(std::exchange(other.ctx_, nullptr)) {}

// The self-move check keeps the object from freeing the context it is about to keep.
ShaHasher& ShaHasher::operator=(ShaHasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    algorithm_ = other.algorithm_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

ShaHasher::~ShaHasher() { EVP_MD_CTX_free(ctx_); }

std::expected<void, HashError> ShaHasher::update(ByteView bytes) {
  if (ctx_ == nullptr) return std::unexpected(HashError{"hasher is not usable"});
  // Empty input is skipped before OpenSSL, because its data pointer may be null.
  if (bytes.empty()) return {};
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    return std::unexpected(openssl_error(algorithm_, "EVP_DigestUpdate"));
  }
  return {};
}

std::expected<void, HashError> ShaHasher::update(std::string_view bytes) {
  return update(as_bytes(bytes));
}

std::expected<std::vector<std::uint8_t>, HashError> ShaHasher::finish() {
  if (ctx_ == nullptr) return std::unexpected(HashError{"hasher is not usable"});
  // EVP_MAX_MD_SIZE fits any digest OpenSSL produces; the buffer is then cut to the real length,
  // for example 32 bytes for SHA-256.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1) {
    return std::unexpected(openssl_error(algorithm_, "EVP_DigestFinal_ex"));
  }
  digest.resize(length);
  // Restarting the context makes the next update begin a fresh message instead of continuing the
  // finished one.
  if (EVP_DigestInit_ex(ctx_, evp_type(algorithm_), nullptr) != 1) {
    // The digest is good; only the restart failed, so later calls report it instead.
    EVP_MD_CTX_free(std::exchange(ctx_, nullptr));
    ERR_clear_error();
  }
  return digest;
}

}  // namespace vandrels::base
