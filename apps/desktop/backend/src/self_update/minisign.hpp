#pragma once
// minisign public keys and signatures, verified with libsodium. Both signature kinds are read:
// "ED" signs the BLAKE2b-512 digest of the file, the older "Ed" the file itself. The trusted
// comment is covered by a second signature over the file signature and the comment text.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "self_update/error.hpp"

namespace vandrels::desktop::self_update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> comment_signature{};
};

// The key id as minisign prints it: the eight bytes read as a little-endian number, in
// upper-case hexadecimal.
std::string key_id_text(const KeyId& id);

// The text of a minisign public-key file: its untrusted comment line and its key line.
std::expected<PublicKey, UpdateError> parse_public_key_file(std::string_view text);
// The Base64 of such a file, as the build setting holds it.
std::expected<PublicKey, UpdateError> parse_public_key_setting(std::string_view base64_text);

// The four lines of a minisign signature file.
std::expected<Signature, UpdateError> parse_signature_file(std::string_view text);

// Checks the key id, the file signature and the trusted comment's signature, in that order.
// The file is read through the descriptor from its start.
std::expected<void, UpdateError> verify_file(const PublicKey& key, const Signature& signature, int fd);

// The value of the "version:" field of a trusted comment, whose fields are separated by tabs
// or spaces; empty when there is none.
std::string signed_version(std::string_view trusted_comment);

}  // namespace vandrels::desktop::self_update
