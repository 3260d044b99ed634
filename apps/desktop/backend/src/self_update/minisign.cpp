/*
 * Parses minisign public-key and signature files into fixed-size byte fields, then verifies an
 * artefact read through a file descriptor using libsodium's Ed25519. Text is split by lines_of,
 * and each Base64 line is decoded to an exact length by decode. In the decoded bytes, the first
 * two bytes name the algorithm, the next eight are the key id, and the rest are the key or
 * signature. verify_file first initialises libsodium once through sodium_ready and compares key
 * ids. It then checks either the BLAKE2b-512 digest of the file or the whole file, and finally the
 * trusted comment's signature.
 */
#include "self_update/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "vandrels/base/base64.hpp"

namespace vandrels::desktop::self_update {

namespace {

// kUntrusted has no trailing space but kTrusted does; kTrusted.size() cuts the comment text, so
// that space never becomes part of trusted_comment.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// call_once runs sodium_init once even under concurrent verifications; a failure is kept in ok and
// returned to every later call without another try.
bool sodium_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

// Splits at line feeds; a carriage return before a line feed is dropped, and so is one final
// empty line after the last line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b", because the loop stops when start reaches the size;
  // "a\n\nb" gives "a", "", "b"; empty text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The exact length is required, so a truncated or over-long line is refused with both byte counts;
// what names the field in the message.
std::expected<std::vector<std::uint8_t>, UpdateError> decode(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = base::base64_decode(line);
  if (!bytes) return std::unexpected(UpdateError{fmt::format("{} is not Base64: {}", what, bytes.error().message)});
  if (bytes->size() != size)
    return std::unexpected(UpdateError{fmt::format("{} holds {} bytes, expected {}", what, bytes->size(), size)});
  return std::move(*bytes);
}

// The buffer is sized from fstat and filled with pread from offset 0, so the descriptor's file
// position neither matters nor moves. A file that shrinks after fstat ends in "short read", and
// bytes added later are not read.
std::expected<std::string, UpdateError> read_message(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(UpdateError{fmt::format("read the artefact: {}", std::strerror(errno))});
  // A zero-sized file skips the loop and yields an empty message.
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(UpdateError{fmt::format("read the artefact: {}", n < 0 ? std::strerror(errno) : "short read")});
    done += static_cast<std::size_t>(n);
  }
  return data;
}

// Streams 65536-byte chunks through unkeyed BLAKE2b with a 64-byte output until pread returns 0,
// so memory stays bounded whatever the file size.
std::expected<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>, UpdateError> blake2b_of(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  while (true) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(UpdateError{fmt::format("read the artefact: {}", std::strerror(errno))});
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += n;
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

// The key id as the signing tool prints it: the little-endian 64-bit number in upper-case hex,
// without leading zeros.
std::string key_id_text(const KeyId& id) {
  // Walks from the last byte to the first, so id[7] lands in the top bits. Example: bytes 0x34,
  // 0x12, then six zeros give 0x1234 and the text "1234".
  std::uint64_t value = 0;
  for (std::size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  return fmt::format("{:X}", value);
}

std::expected<PublicKey, UpdateError> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // Exactly two lines are required; a single trailing line feed is accepted because lines_of drops
  // the empty last line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(UpdateError{"the update public key is not a minisign public-key file"});
  // 42 bytes: two algorithm bytes, an eight-byte key id at offset 2 and a 32-byte key at offset
  // 10.
  auto bytes = decode(lines[1], 42, "the update public key");
  if (!bytes) return std::unexpected(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(UpdateError{"the update public key is not an Ed25519 minisign key"});
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<PublicKey, UpdateError> parse_public_key_setting(std::string_view base64_text) {
  // An empty setting gets its own message before any decoding; otherwise the text is decoded
  // twice, once here and once per key line.
  if (base64_text.empty()) return std::unexpected(UpdateError{"no update public key is set in this build"});
  auto file = base::base64_decode(base64_text);
  if (!file) return std::unexpected(UpdateError{"the update public key setting is not Base64: " + file.error().message});
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<Signature, UpdateError> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  // Exactly four lines: untrusted comment, signature, trusted comment, comment signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(UpdateError{"the update signature is not a minisign signature file"});
  // 74 bytes: two algorithm bytes, an eight-byte key id at offset 2 and a 64-byte signature at
  // offset 10.
  auto sig = decode(lines[1], 74, "the update signature");
  if (!sig) return std::unexpected(sig.error());
  Signature s;
  // The match is case-sensitive: "ED" marks a signed digest, "Ed" a signed file, and any other
  // pair is refused.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    s.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else {
    return std::unexpected(UpdateError{"the update signature uses an unknown algorithm"});
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  // The comment signature line has no header, just 64 raw bytes.
  auto global = decode(lines[3], 64, "the trusted comment's signature");
  if (!global) return std::unexpected(global.error());
  std::memcpy(s.comment_signature.data(), global->data(), 64);
  return s;
}

std::expected<void, UpdateError> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  if (!sodium_ready()) return std::unexpected(UpdateError{"signature verification failed: libsodium could not be initialised"});
  // A key id mismatch is reported before any of the file is read.
  if (signature.key_id != key.key_id)
    return std::unexpected(UpdateError{fmt::format("signature verification failed: signed with key {}, not the update key {}",
                                                   key_id_text(signature.key_id), key_id_text(key.key_id))});
  int verdict = -1;
  if (signature.prehashed) {
    auto digest = blake2b_of(fd);
    if (!digest) return std::unexpected(digest.error());
    // In the prehashed case the signature covers the 64-byte digest, not the file bytes.
    verdict = crypto_sign_verify_detached(signature.signature.data(), digest->data(), digest->size(), key.key.data());
  } else {
    auto message = read_message(fd);
    if (!message) return std::unexpected(message.error());
    verdict = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(message->data()),
                                          message->size(), key.key.data());
  }
  // crypto_sign_verify_detached returns 0 only when the signature matches.
  if (verdict != 0) return std::unexpected(UpdateError{"signature verification failed: the artefact does not match its signature"});
  // The comment signature covers the 64 raw file-signature bytes followed by the comment text, so
  // the comment is bound to this particular file signature.
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.comment_signature.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return std::unexpected(UpdateError{"signature verification failed: the trusted comment does not match its signature"});
  return {};
}

// Example: "timestamp:1\tfile:x version:0.4.0" gives "0.4.0". The first matching token wins, and
// "version:" with nothing after it gives the same empty result as no field.
std::string signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t i = 0;
  while (i < trusted_comment.size()) {
    // Each space or tab ends a token, so repeated separators yield empty tokens, which never match
    // and are skipped.
    std::size_t end = trusted_comment.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view token = trusted_comment.substr(i, end - i);
    if (token.starts_with(kField)) return std::string(token.substr(kField.size()));
    // When end equals the size, i passes it and the loop ends.
    i = end + 1;
  }
  return {};
}

}  // namespace vandrels::desktop::self_update
